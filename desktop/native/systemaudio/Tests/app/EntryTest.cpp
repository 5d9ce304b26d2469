#include <gtest/gtest.h>

#include "app/Modes.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/SimProcesses.h"

namespace kelvora {
namespace {

TEST(ChooseMode, FlagsInFixedOrderByExactMatchButNeverAsATitle) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
    };
    const std::vector<Case> cases = {
        {{}, Mode::capture},
        {{"--watch-mic"}, Mode::watchMic},
        {{"--watch-speakers", "--watch-mic"}, Mode::watchMic},
        {{"x", "--capture-window", "5", "--meeting-windows"}, Mode::meetingWindows},
        {{"--capture-window", "--watch-speakers"}, Mode::watchSpeakers},
        {{"--capture-window"}, Mode::captureWindow},
        {{"--watch-mic=1"}, Mode::capture},
        {{"--WATCH-MIC"}, Mode::capture},
        {{"-watch-mic", "--watch-mic "}, Mode::capture},
        {{"--unknown", "whatever"}, Mode::capture},
        // The values of --expect-title and --max-side are text, never flags.
        {{"--capture-window", "5", "--expect-title", "--watch-mic"}, Mode::captureWindow},
        {{"--capture-window", "5", "--max-side", "--watch-speakers"}, Mode::captureWindow},
        {{"--expect-title", "--meeting-windows", "--capture-window", "5"}, Mode::captureWindow},
        {{"--expect-title", "--capture-window"}, Mode::capture},
        {{"--expect-title", "--expect-title", "--watch-mic"}, Mode::watchMic},
        {{"--expect-title", "T", "--watch-mic"}, Mode::watchMic},
        {{"--capture-window", "5", "--expect-title"}, Mode::captureWindow},
        // The window ID stays as it was: a mode flag there is a flag.
        {{"--capture-window", "--watch-mic"}, Mode::watchMic},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        EXPECT_EQ(chooseMode(c.args), c.mode) << joined;
    }
}

TEST(OsVersion, ParsesAndCompares) {
    EXPECT_EQ(parseOsVersion("14"), (OsVersion{14, 0, 0}));
    EXPECT_EQ(parseOsVersion("15.1"), (OsVersion{15, 1, 0}));
    EXPECT_EQ(parseOsVersion("15.0.2"), (OsVersion{15, 0, 2}));
    for (const char* bad : {"", "15.", "a", "15.0.0.1", "-1", "15..0", " 15"}) {
        EXPECT_FALSE(parseOsVersion(bad)) << bad;
    }
    SimProcesses p(*Scenario::parse(R"({"os":{"version":"14.7.1"}})"));
    EXPECT_FALSE(p.isOperatingSystemAtLeast({15, 0, 0}));
    EXPECT_TRUE(p.isOperatingSystemAtLeast({14, 7, 1}));
}

TEST(LinuxProcesses, ParentFromStatSurvivesOddCommandNames) {
    EXPECT_EQ(parentFromStat("123 (bash) S 77 123 123 0"), 77);
    EXPECT_EQ(parentFromStat("9 (a) b) c) R 4 9"), 4);
    EXPECT_EQ(parentFromStat("9 (x y) S 1 9"), 1);
    EXPECT_FALSE(parentFromStat("garbage"));
    EXPECT_FALSE(parentFromStat("9 (x) S"));
}

TEST(LinuxProcesses, SeesOurRealParent) {
    auto p = makeLinuxProcesses();
    EXPECT_EQ(p->parentOf(::getpid()), ::getppid());
    EXPECT_FALSE(p->parentOf(0));
    EXPECT_FALSE(p->parentOf(-5));
}

TEST(Scenario, ErrorsSayWhatAndWhere) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\n  \"os\": {\"version\": 14,}\n}", "s.json: line 2, column 24: not valid JSON"},
        {"[]", "s.json: /: expected an object, found array"},
        {"{\"os\":{\"version\":14}}", "s.json: /os/version: expected a string, found number"},
        {"{\"os\":{\"version\":\"fourteen\"}}", "s.json: /os/version: expected a version like"},
        {"{\"os\":{\"verison\":\"14\"}}", "s.json: /os: unknown member \"verison\""},
        {"{\"processes\":{\"table\":[{\"pid\":1}]}}",
         "s.json: /processes/table/0: missing member \"parent\""},
        {"{\"processes\":{\"table\":[{\"pid\":1e12,\"parent\":1}]}}",
         "s.json: /processes/table/0/pid: expected a whole number from"},
    };
    for (const auto& c : cases) {
        try {
            SimProcesses p(*Scenario::parse(c.text, "s.json"));
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// Numbers a double cannot hold and nesting past the limit are refused with where and what,
// the nesting before any tree is built.
TEST(Scenario, UnrepresentableNumbersAndDeepNestingAreErrors) {
    const auto nested = [](std::size_t depth) {
        return "{\"description\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    struct Case {
        std::string text;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"1e1111", "s.json: line 1, column 1: number overflow parsing '1e1111'"},
        {"{\"description\":1e400}", "s.json: line 1, column 16: number overflow parsing '1e400'"},
        {"{\n \"os\": {\"version\": -1e309}}",
         "s.json: line 2, column 20: number overflow parsing '-1e309'"},
        {nested(Scenario::MAX_DEPTH), ""},
        {nested(Scenario::MAX_DEPTH + 1),
         "s.json: line 1, column 271: nested deeper than 256 levels"},
        // Brackets in strings, escaped quotes included, are text.
        {"{\"description\":\"\\\"" + std::string(1000, '[') + "\"}", ""},
        {"{\"accessibility\":{\"applications\":[{\"pid\":1,\"windows\":[{\"AXValue\":" +
             std::string(10000, '[') + std::string(10000, ']') + "}]}]}}",
         "s.json: line 1, column 316: nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        try {
            Scenario::parse(c.text, "s.json");
            EXPECT_EQ(c.message, "") << "no error for " << c.text.substr(0, 80);
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.what(), c.message) << c.text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace kelvora
