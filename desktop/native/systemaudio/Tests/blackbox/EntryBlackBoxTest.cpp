// The built helper as the desktop application runs it: mode choice, the system check and
// scenario errors.

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

const std::string kUnsupported =
    "{\"event\":\"error\",\"code\":\"unsupported_os\",\"message\":\"Native system-audio capture "
    "requires macOS 15 "
    "(Sequoia) or later.\"}\n";

ChildOptions withScenario(const TempFile& f) {
    ChildOptions o;
    o.env["KELVORA_SIM"] = f.path();
    return o;
}

TEST(Entry, OldSystemRefusesCaptureWithOneLineAndStatus1) {
    TempFile scenario(R"({"os":{"version":"14.6"}})");
    // Without a recognised flag (near misses included) the capture mode is chosen and refused.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"--watch-mic=1"}, {"--WATCH-MIC"}, {"--meeting-windows=yes", "extra"}}) {
        const auto r = runProgram(helperPath(), args, withScenario(scenario));
        EXPECT_TRUE(r.exit.exited);
        EXPECT_EQ(r.exit.status, 1);
        EXPECT_EQ(r.err, kUnsupported);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Entry, FlaggedModesSkipTheSystemCheck) {
    TempFile scenario(R"({"os":{"version":"14.6"}})");
    for (const char* flag :
         {"--watch-mic", "--watch-speakers", "--meeting-windows", "--capture-window"}) {
        ChildProcess child(helperPath(), {"extra", flag}, withScenario(scenario));
        // Give the mode a moment to write what it writes first, then end it.
        child.waitForStderr([](const std::string& s) { return !s.empty(); },
                            std::chrono::milliseconds(500));
        child.signal(SIGTERM);
        const auto exit = child.wait(std::chrono::seconds(10));
        EXPECT_EQ(child.stderrBytes().find("unsupported_os"), std::string::npos) << flag;
        EXPECT_FALSE(exit.timedOut) << flag;
    }
}

TEST(Entry, BadScenarioEndsWithStatus2AndSaysWhatAndWhere) {
    TempFile malformed("{\"os\": {\"version\": \"15\"\n");
    TempFile wrongType(R"({"os":{"version":15}})");
    TempFile unknownSection(R"({"audoi":{}})");
    TempFile longDelay(R"({"os":{"startDelay":61}})");
    TempFile longHang(R"({"audio":{"faults":[{"op":"deviceStop","takes":60.5}]}})");
    struct Case {
        std::string path;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/kelvora.json", "/nonexistent/kelvora.json: cannot open"},
        {malformed.path(), malformed.path() + ": line 2, column 1: not valid JSON"},
        {wrongType.path(), wrongType.path() + ": /os/version: expected a string, found number"},
        {unknownSection.path(), unknownSection.path() + ": /: unknown member \\\"audoi\\\""},
        {longDelay.path(), longDelay.path() + ": /os/startDelay: expected seconds from 0 to 60"},
        {longHang.path(),
         longHang.path() + ": /audio/faults/0/takes: expected seconds from 0 to 60"},
    };
    for (const auto& c : cases) {
        ChildOptions o;
        o.env["KELVORA_SIM"] = c.path;
        const auto r = runProgram(helperPath(), {}, o);
        EXPECT_TRUE(r.exit.exited) << c.path;
        EXPECT_EQ(r.exit.status, 2) << c.path;
        EXPECT_EQ(r.out, "");
        const std::string prefix =
            "{\"event\":\"error\",\"code\":\"simulation_invalid\",\"message\":\"";
        EXPECT_EQ(r.err.rfind(prefix + c.messageStart, 0), 0u) << r.err;
        EXPECT_EQ(splitLines(r.err).size(), 1u);
    }
}

// Files that once ended the helper with an uncaught exception or exhausted its stack: each
// now ends with one exact line and status 2, in every build.
TEST(Entry, UnreadableAndHostileScenariosEndWithStatus2) {
    TempFile overflow("1e1111");
    TempFile overflowMember(R"({"description":1e400})");
    // 20 KB: an attribute value 10000 arrays deep.
    TempFile deepValue(R"({"accessibility":{"applications":[{"pid":1,"windows":[{"AXValue":)" +
                       std::string(10000, '[') + std::string(10000, ']') + "}]}]}}");
    std::string children = "{}";
    for (int i = 0; i < 10000; ++i)
        children = "{\"children\":[" + children + "]}";
    TempFile deepTree(R"({"accessibility":{"applications":[{"pid":1,"windows":[)" + children +
                      "]}]}}");
    const std::string dir = overflow.path().substr(0, overflow.path().rfind('/'));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {overflow.path(), overflow.path() + ": line 1, column 1: number overflow parsing '1e1111'"},
        {overflowMember.path(),
         overflowMember.path() + ": line 1, column 16: number overflow parsing '1e400'"},
        {deepValue.path(),
         deepValue.path() + ": line 1, column 316: nested deeper than 256 levels"},
        {deepTree.path(), deepTree.path() + ": line 1, column 1692: nested deeper than 256 levels"},
        {dir, dir + ": cannot read (Is a directory)"},
    };
    for (const auto& [path, message] : cases) {
        ChildOptions o;
        o.env["KELVORA_SIM"] = path;
        const auto r = runProgram(helperPath(), {}, o);
        EXPECT_TRUE(r.exit.exited) << path;
        EXPECT_EQ(r.exit.status, 2) << path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "{\"event\":\"error\",\"code\":\"simulation_invalid\",\"message\":\"" +
                             message + "\"}\n");
    }
}

}  // namespace
}  // namespace kelvora::test
