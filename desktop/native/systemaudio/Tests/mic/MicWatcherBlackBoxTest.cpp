// The built helper in --watch-mic mode, as the desktop application runs it, on a simulated
// HAL and process table.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

constexpr char kNobody[] = "{\"event\":\"mic\",\"users\":[]}\n";

ChildOptions simulated(const TempFile& scenario, bool viaParent = false) {
    ChildOptions o;
    o.env["KELVORA_SIM"] = scenario.path();
    o.viaIntermediateParent = viaParent;
    return o;
}

// Alive and not a zombie waiting to be reaped.
bool running(pid_t pid) {
    const char state = processState(pid);
    return state != '\0' && state != 'Z';
}

bool hasLines(ChildProcess& child, std::size_t n, std::chrono::milliseconds timeout) {
    return child.waitForStderr([n](const std::string& s) { return splitLines(s).size() >= n; },
                               timeout);
}

TEST(MicWatcherBinary, FirstLineAtOnceThenOneLinePerChange) {
    // Ticks come at about 0, 1, 2, 3, 4 s; each change lands half-way between two ticks.
    TempFile scenario(R"({
      "processes": {"table": [{"pid": 812, "parent": 640}, {"pid": 640, "parent": 1}],
                    "events": [{"at": 2.5, "pid": 812, "parent": 1}]},
      "audio": {
        "processes": [{"name": "zoom", "pid": 812, "bundleId": "us.zoom.xos", "present": false}],
        "events": [{"at": 0.5, "process": "zoom", "present": true},
                   {"at": 1.5, "process": "zoom", "bundleId": "us.zoom.xos.beta"},
                   {"at": 3.5, "process": "zoom", "runningInput": false}]}})");
    ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario));
    // The first line comes at once on the helper's own clock: it still shows nobody, the
    // state before the change at 0.5 s. (How long the helper took to start is no measure.)
    ASSERT_TRUE(hasLines(child, 1, 10s)) << child.stderrBytes();
    EXPECT_EQ(child.stderrBytes(), kNobody);

    ASSERT_TRUE(hasLines(child, 5, 6s)) << child.stderrBytes();
    // Quiet afterwards: nothing changes any more.
    std::this_thread::sleep_for(1200ms);
    child.signal(SIGINT);
    const auto exit = child.wait(5s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    std::string expected = kNobody;
    expected +=
        R"({"event":"mic","users":[{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"}]})"
        "\n"
        R"({"event":"mic","users":[{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos.beta"}]})"
        "\n"
        R"({"event":"mic","users":[{"pid":812,"ancestors":[1],"bundleId":"us.zoom.xos.beta"}]})"
        "\n";
    expected += kNobody;
    EXPECT_EQ(child.stderrBytes(), expected);
    EXPECT_EQ(child.stdoutBytes(), "");
}

TEST(MicWatcherBinary, EqualListsWriteOneLine) {
    TempFile scenario(R"({"audio": {"processes": [{"pid": 812, "bundleId": "us.zoom.xos"}]}})");
    ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario));
    ASSERT_TRUE(hasLines(child, 1, 10s));
    std::this_thread::sleep_for(2500ms);  // two more ticks on the real clock
    child.signal(SIGTERM);
    const auto exit = child.wait(5s);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(child.stderrBytes(),
              "{\"event\":\"mic\",\"users\":[{\"pid\":812,\"ancestors\":[],\"bundleId\":"
              "\"us.zoom.xos\"}]}\n");
}

TEST(MicWatcherBinary, OnMacOS14Point1ItSaysSoAndEndsWithStatus1) {
    TempFile scenario(R"({"os": {"version": "14.1"},
                          "audio": {"processes": [{"pid": 812, "bundleId": "us.zoom.xos"}]}})");
    ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario));
    const auto exit = child.wait(5s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(
        child.stderrBytes(),
        R"({"event":"error","code":"unsupported_os","message":"Microphone watching requires macOS 14.2 or later."})"
        "\n");
    EXPECT_EQ(child.stdoutBytes(), "");
}

TEST(MicWatcherBinary, TermAndIntExitZeroWithoutALine) {
    TempFile scenario("{}");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario));
        ASSERT_TRUE(hasLines(child, 1, 10s));
        child.signal(sig);
        const auto exit = child.wait(2s);
        EXPECT_TRUE(exit.exited);  // not killed by the signal's default action
        EXPECT_EQ(exit.status, 0);
        EXPECT_FALSE(exit.timedOut);
        EXPECT_EQ(child.stderrBytes(), kNobody);
        EXPECT_EQ(child.stdoutBytes(), "");
    }
}

TEST(MicWatcherBinary, ParentGoneEndsWithinASecondWithoutALine) {
    TempFile scenario("{}");
    ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario, true));
    ASSERT_TRUE(hasLines(child, 1, 10s));
    const auto killed = std::chrono::steady_clock::now();
    child.killIntermediateParent();
    const auto exit = child.wait(3s);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms);
    EXPECT_EQ(child.stderrBytes(), kNobody);
}

TEST(MicWatcherBinary, ParentThatIsLaunchdAlreadyKeepsItRunning) {
    // The helper reads its parent as process 1 from the start, so losing its real parent
    // does not end it; only a signal does.
    TempFile scenario(R"({"processes": {"ownParent": 1}})");
    ChildProcess child(helperPath(), {"--watch-mic"}, simulated(scenario, true));
    ASSERT_TRUE(hasLines(child, 1, 10s));
    child.killIntermediateParent();
    std::this_thread::sleep_for(2200ms);
    EXPECT_TRUE(running(child.pid()));
    child.signal(SIGTERM);
    const auto exit = child.wait(2s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(child.stderrBytes(), kNobody);
}

}  // namespace
}  // namespace kelvora::test
