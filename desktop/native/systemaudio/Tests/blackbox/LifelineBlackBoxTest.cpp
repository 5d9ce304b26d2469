// The helper's end as an application's end brings it about: the lifeline the application holds
// is cut (by its death, or by the application itself), or SIGTERM comes before the helper is
// ready for it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kTone = R"({"audio": {"tap": {"signal": {"kind": "sine", "frequency": 440}}}})";

// Whether the process holds SIGTERM back (its entry has run).
bool holdsSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1;
    }
    return false;
}

// A stop that may come before or after the first frames: an ordinary end either way, and
// "stopped" is written exactly when "started" was.
void expectOrdinaryStop(const std::string& stderrBytes) {
    const auto lines = splitLines(stderrBytes);
    const bool started = !lines.empty() && lines.front().rfind("{\"event\":\"started\"", 0) == 0;
    for (const auto& line : lines)
        EXPECT_EQ(line.find("\"event\":\"error\""), std::string::npos) << line;
    if (started) {
        EXPECT_EQ(lines.back(), "{\"event\":\"stopped\"}");
    } else {
        EXPECT_EQ(stderrBytes.find("\"stopped\""), std::string::npos) << stderrBytes;
    }
}

TEST(Lifeline, CutLifelineStopsEveryLongRunningModeWithStatus0) {
    TempFile scenario(kTone);
    struct Case {
        std::vector<std::string> args;
        std::string readyLine;  // on standard error once the mode runs
        std::string lastLine;   // the last line on standard error
    };
    const std::vector<Case> cases = {
        {{}, "\"event\":\"started\"", "{\"event\":\"stopped\"}"},
        {{"--watch-mic"}, "\"event\":\"mic\"", "{\"event\":\"mic\",\"users\":[]}"},
        {{"--watch-speakers"}, "\"event\":\"ax\"", "{\"event\":\"ax\",\"trusted\":true}"},
    };
    for (const auto& c : cases) {
        const std::string mode = c.args.empty() ? "capture" : c.args[0];
        SCOPED_TRACE(mode);
        ChildOptions o;
        o.env["KELVORA_SIM"] = scenario.path();
        o.lifeline = true;
        o.discardStdout = true;
        ChildProcess child(helperPath(), c.args, o);
        ASSERT_TRUE(child.waitForStderrContaining(c.readyLine, milliseconds(10000)))
            << child.stderrBytes();

        const auto cut = Clock::now();
        child.cutLifeline();
        const auto exit = child.wait(milliseconds(5000));
        EXPECT_LT(Clock::now() - cut, milliseconds(1000));
        EXPECT_FALSE(exit.timedOut);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(splitLines(child.stderrBytes()).back(), c.lastLine);
    }
}

TEST(Lifeline, ALifelineCutBeforeTheCaptureStartsStopsItOnceItHasStarted) {
    TempFile scenario(kTone);
    ChildOptions o;
    o.env["KELVORA_SIM"] = scenario.path();
    o.lifeline = true;
    ChildProcess child(helperPath(), {}, o);
    child.cutLifeline();
    const auto exit = child.wait(milliseconds(5000));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    expectOrdinaryStop(child.stderrBytes());
}

// The moments between the entry and the capture's own handler (made long here by a system
// slow to bring the helper's services up): the signal waits for the handler instead of ending
// the process by its default action.
TEST(Lifeline, SigtermRightAfterTheEntryEndsTheCaptureWithStatus0) {
    TempFile scenario(
        R"({"os": {"startDelay": 2}, "audio": {"tap": {"signal": {"kind": "sine", "frequency": 440}}}})");
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildOptions o;
        o.env["KELVORA_SIM"] = scenario.path();
        ChildProcess child(helperPath(), {}, o);
        // The held moment begins at the entry and lasts the two seconds of the delay.
        const auto end = Clock::now() + milliseconds(10000);
        while (!holdsSigterm(child.pid()) && Clock::now() < end) {
        }
        ASSERT_TRUE(holdsSigterm(child.pid()));
        child.signal(sig);
        const auto exit = child.wait(milliseconds(10000));
        EXPECT_EQ(exit.signal, 0);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 0);
        expectOrdinaryStop(child.stderrBytes());
    }
}

}  // namespace
}  // namespace kelvora::test
