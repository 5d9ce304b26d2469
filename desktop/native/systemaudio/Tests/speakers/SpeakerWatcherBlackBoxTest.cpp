// The built helper in --watch-speakers mode under a simulated desktop with Zoom, Teams and
// a Chromium browser in a Meet call, ended the ways the desktop application ends it.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

std::string scenario(const std::string& writeLog) {
    return R"({"accessibility":{"writeLog":")" + writeLog + R"(","applications":[
  {"pid":812,"bundle":"us.zoom.xos","windows":[
     {"AXRole":"AXWindow","AXTitle":"Zoom"},
     {"AXRole":"AXWindow","AXTitle":"Zoom Meeting"}]},
  {"pid":12,"bundle":"com.apple.finder","windows":[{"AXRole":"AXWindow","AXTitle":"Zoom Meeting"}]},
  {"pid":640,"bundle":"com.microsoft.teams2","windows":[
     {"AXRole":"AXWindow","AXTitle":"Chat | General"},
     {"AXRole":"AXWindow","AXTitle":"Weekly sync | Microsoft Teams","children":[
        {"AXRole":"AXGroup","children":[
           {"AXRole":"AXStaticText","AXValue":"Ana \"Lima\"\tspeaking","AXDOMIdentifier":"s1"},
           {"AXRole":"AXButton","AXDescription":"Jos\u00e9","AXValue":"hidden"}]}]}]},
  {"pid":900,"bundle":"com.google.Chrome","manualAccessibility":{"value":false},"windows":[
     {"AXRole":"AXWindow","AXTitle":"Meet \u2013 abc-defg-hij","children":[
        {"AXRole":"AXWebArea","AXTitle":"Meet","children":[
           {"AXRole":"AXGroup","AXDOMClassList":["tile","active"]}]}]}]}]}})";
}

const std::vector<std::string> kFirstTick = {
    R"({"event":"ax","trusted":true})",
    R"({"event":"snapshot","app":"zoom","pid":812,"windows":[{"title":"Zoom Meeting","nodes":[[-1,"AXWindow","","Zoom Meeting","","","",""]]}]})",
    R"({"event":"snapshot","app":"teams","pid":640,"windows":[{"title":"Weekly sync | Microsoft Teams","nodes":[[-1,"AXWindow","","Weekly sync | Microsoft Teams","","","",""],[0,"AXStaticText","","","","Ana \"Lima\"\tspeaking","","s1"],[0,"AXButton","","","José","","",""]]}]})",
    "{\"event\":\"snapshot\",\"app\":\"meet\",\"pid\":900,\"windows\":[{\"title\":\"Meet "
    "\xE2\x80\x93 "
    "abc-defg-hij\",\"nodes\":[[-1,\"AXWebArea\",\"\",\"Meet\",\"\",\"\",\"\",\"\"],[0,"
    "\"AXGroup\",\"\",\"\",\"\",\"\",\"tile active\",\"\"]]}]}",
    R"({"event":"read","pids":[640,812,900]})",
};

const std::string kSwitches =
    "{\"pid\":900,\"attribute\":\"AXManualAccessibility\",\"value\":true,\"result\":0}\n"
    "{\"pid\":900,\"attribute\":\"AXManualAccessibility\",\"value\":false,\"result\":0}\n";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first tick in full, then only read lines, every line whole.
void expectWatcherOutput(const std::string& out) {
    bool complete = false;
    const auto lines = splitLines(out, &complete);
    EXPECT_TRUE(complete) << "a line was cut";
    ASSERT_GE(lines.size(), kFirstTick.size()) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], i < kFirstTick.size() ? kFirstTick[i] : kFirstTick.back()) << i;
    }
}

bool hasReadLine(const std::string& out) {
    return out.find("{\"event\":\"read\"") != std::string::npos;
}

TEST(SpeakerWatcherBinary, ReportsTheMeetingsAndSwitchesTheBrowserBackOnSignals) {
    for (const int sig : {SIGTERM, SIGINT}) {
        TempFile log("");
        TempFile file(scenario(log.path()));
        ChildOptions options;
        options.env["KELVORA_SIM"] = file.path();
        ChildProcess child(helperPath(), {"--watch-speakers"}, options);
        ASSERT_TRUE(child.waitForStdout(hasReadLine, 10s)) << child.stderrBytes();
        child.signal(sig);
        const auto exit = child.wait(10s);
        EXPECT_TRUE(exit.exited) << sig;
        EXPECT_EQ(exit.status, 0) << sig;
        expectWatcherOutput(child.stdoutBytes());
        EXPECT_EQ(child.stderrBytes(), "{\"event\":\"ax\",\"trusted\":true}\n");
        EXPECT_EQ(fileText(log.path()), kSwitches) << sig;
    }
}

TEST(SpeakerWatcherBinary, EndsWhenItsParentGoes) {
    TempFile log("");
    TempFile file(scenario(log.path()));
    ChildOptions options;
    options.env["KELVORA_SIM"] = file.path();
    options.viaIntermediateParent = true;
    ChildProcess child(helperPath(), {"--watch-speakers"}, options);
    ASSERT_TRUE(child.waitForStdout(hasReadLine, 10s)) << child.stderrBytes();
    child.killIntermediateParent();
    const auto exit = child.wait(10s);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    expectWatcherOutput(child.stdoutBytes());
    EXPECT_EQ(fileText(log.path()), kSwitches);
}

TEST(SpeakerWatcherBinary, WithoutPermissionWritesOneAxLineOnEachStream) {
    TempFile file(R"({"accessibility":{"trusted":false,"applications":[
        {"pid":812,"bundle":"us.zoom.xos","windows":[{"AXRole":"AXWindow","AXTitle":"Zoom Meeting"}]}]}})");
    ChildOptions options;
    options.env["KELVORA_SIM"] = file.path();
    ChildProcess child(helperPath(), {"--watch-speakers"}, options);
    ASSERT_TRUE(child.waitForStderr([](const std::string& s) { return !s.empty(); }, 10s));
    // Let a few more ticks pass: they must stay silent.
    EXPECT_FALSE(child.waitForStdout([](const std::string& s) { return s.size() > 31; }, 1200ms));
    child.signal(SIGTERM);
    const auto exit = child.wait(10s);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(child.stdoutBytes(), "{\"event\":\"ax\",\"trusted\":false}\n");
    EXPECT_EQ(child.stderrBytes(), "{\"event\":\"ax\",\"trusted\":false}\n");
}

// Six Zoom meeting windows whose elements answer slowly: each window's walk runs to its
// deadline, so one tick reads for about two seconds; the browser was switched on by the first.
std::string slowScenario(const std::string& writeLog) {
    std::string windows;
    for (int w = 0; w < 6; ++w) {
        std::string children;
        for (int c = 0; c < 20; ++c) {
            children += std::string(c ? "," : "") + R"({"AXRole":"AXStaticText","AXValue":"row )" +
                        std::to_string(c) + R"(","delay":0.05})";
        }
        windows += std::string(w ? "," : "") + R"({"AXRole":"AXWindow","AXTitle":"Zoom Meeting )" +
                   std::to_string(w) + R"(","children":[)" + children + "]}";
    }
    return R"({"accessibility":{"writeLog":")" + writeLog + R"(","applications":[
  {"pid":900,"bundle":"com.google.Chrome","manualAccessibility":{"value":false},"windows":[
     {"AXRole":"AXWindow","AXTitle":"Meet - abc","children":[{"AXRole":"AXWebArea","AXTitle":"Meet"}]}]},
  {"pid":812,"bundle":"us.zoom.xos","windows":[)" +
           windows + "]}]}}";
}

TEST(SpeakerWatcherBinary, EndsAtOnceWhileATickIsStillReading) {
    for (const bool parentGoes : {false, true}) {
        TempFile log("");
        TempFile file(slowScenario(log.path()));
        ChildOptions options;
        options.env["KELVORA_SIM"] = file.path();
        options.viaIntermediateParent = parentGoes;
        ChildProcess child(helperPath(), {"--watch-speakers"}, options);
        // The first tick is done; the next one starts at once, as the first ran long.
        ASSERT_TRUE(child.waitForStdout(hasReadLine, 20s)) << child.stderrBytes();
        const std::string firstTick = child.stdoutBytes();
        const auto asked = std::chrono::steady_clock::now();
        if (parentGoes) {
            child.killIntermediateParent();
        } else {
            child.signal(SIGTERM);
        }
        const auto exit = child.wait(10s);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_TRUE(exit.exited) << parentGoes;
        EXPECT_EQ(exit.status, 0) << parentGoes;
        // Within an element's requests after a signal, a tick's length after the parent.
        EXPECT_LT(took, parentGoes ? 1000ms : 500ms) << parentGoes;
        // The reading cut short is not written, and the browser is switched back.
        EXPECT_EQ(child.stdoutBytes(), firstTick) << parentGoes;
        EXPECT_EQ(fileText(log.path()), kSwitches) << parentGoes;
    }
}

}  // namespace
}  // namespace kelvora::test
