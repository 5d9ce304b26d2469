// The speaker watcher against a real accessibility bus: a GTK program's tree is read, its
// changes are followed, its end is reported, and the desktop's accessibility switch is the
// watcher's permission.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "linuxdesktop/Desktop.h"
#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool hasLine(const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kRead = "{\"event\":\"read\"";

std::string snapshotStart(pid_t pid) {
    return "{\"event\":\"snapshot\",\"app\":\"zoom\",\"pid\":" + std::to_string(pid) +
           ",\"windows\":";
}

// Resumes stopped processes when it goes, whatever the test's outcome.
struct Resume {
    std::vector<pid_t> pids;
    ~Resume() {
        for (const pid_t p : pids)
            ::kill(p, SIGCONT);
    }
};

// "latency <n> <p50> <p90> <max> <busy>" as meeting_app.py prints it: the busy figure, the
// most main-thread CPU time (ms) the application spent between two runs of its 10 ms timer.
double busyMs(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    double n = 0, p50 = 0, p90 = 0, max = 0, busy = -1;
    in >> word >> n >> p50 >> p90 >> max >> busy;
    return busy;
}

// The resident memory of a process in kB (VmRSS), 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Ends the watcher by SIGTERM or by its parent's end; how long it took to exit, with status 0.
Clock::duration endWatcher(ChildProcess& watcher, bool parentGoes) {
    const auto asked = Clock::now();
    if (parentGoes) {
        watcher.killIntermediateParent();
    } else {
        watcher.signal(SIGTERM);
    }
    const ExitInfo exit = watcher.wait(seconds(10));
    const auto took = Clock::now() - asked;
    EXPECT_TRUE(exit.exited) << parentGoes;
    EXPECT_EQ(exit.status, 0) << parentGoes;
    return took;
}

class AtspiDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << "Xvfb did not start";
        bus_ = std::make_unique<SessionBus>(server_.display());
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
    }

    ChildOptions options() const {
        ChildOptions o;
        o.env = bus_->environment();
        o.unsetEnv = {"KELVORA_SIM", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"};
        return o;
    }

    std::unique_ptr<ChildProcess> startApp(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{testSourceDir() + "/meeting_app.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto app = std::make_unique<ChildProcess>("/usr/bin/python3", argv, options());
        EXPECT_TRUE(app->waitForStdout(
            [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
            seconds(30)))
            << app->stderrBytes();
        return app;
    }

    // A process on the accessibility bus that answers without a toolkit (fake_atspi_app.py).
    std::unique_ptr<ChildProcess> startFake(const std::vector<std::string>& args) {
        std::vector<std::string> argv{testSourceDir() + "/fake_atspi_app.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto app = std::make_unique<ChildProcess>("/usr/bin/python3", argv, options());
        EXPECT_TRUE(app->waitForStdout(
            [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
            seconds(30)))
            << app->stderrBytes();
        return app;
    }

    std::unique_ptr<ChildProcess> startWatcher(bool viaIntermediateParent = false) {
        ChildOptions o = options();
        o.viaIntermediateParent = viaIntermediateParent;
        return std::make_unique<ChildProcess>(helperPath(),
                                              std::vector<std::string>{"--watch-speakers"}, o);
    }

    // Waits until the watcher has read the application's windows (after `from` bytes of its
    // output).
    static bool waitForWindowsOf(ChildProcess& watcher, pid_t pid, std::size_t from = 0) {
        return watcher.waitForStdout(
            [&](const std::string& s) {
                return s.find(snapshotStart(pid) + "[{", from) != std::string::npos;
            },
            seconds(20));
    }

    // Waits for the watcher's `n`-th read line from now on; false if it did not come in time.
    static bool waitForReads(ChildProcess& watcher, std::size_t n, Clock::duration timeout) {
        const std::size_t from = watcher.stdoutSize();
        return watcher.waitForStdout(
            [&](const std::string& s) { return occurrences(s, kRead, from) >= n; },
            std::chrono::duration_cast<milliseconds>(timeout));
    }

    XServer server_;
    std::unique_ptr<SessionBus> bus_;
};

TEST_F(AtspiDesktop, WatcherReadsARealApplicationsTreeAndFollowsIt) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp();
    const std::string pid = std::to_string(app->pid());
    auto watcher = startWatcher();

    // The meeting window only ("Zoom" alone is no meeting); the filler between window and
    // label carries no text and is left out.
    const std::string first =
        "{\"event\":\"snapshot\",\"app\":\"zoom\",\"pid\":" + pid +
        ",\"windows\":[{\"title\":\"Zoom Meeting\",\"nodes\":["
        "[-1,\"AXWindow\",\"AXStandardWindow\",\"Zoom Meeting\",\"\",\"\",\"\",\"\"],"
        "[0,\"AXStaticText\",\"\",\"Ana Speaking\",\"\",\"Ana Speaking\",\"\",\"\"],"
        "[0,\"AXButton\",\"\",\"Mute\",\"mute microphone\",\"\",\"\",\"\"]]}]}";
    ASSERT_TRUE(watcher->waitForStdout([&](const std::string& s) { return hasLine(s, first); },
                                       seconds(20)))
        << watcher->stdoutBytes();
    EXPECT_EQ(watcher->stdoutBytes().rfind("{\"event\":\"ax\",\"trusted\":true}\n", 0), 0u);
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            return hasLine(s, "{\"event\":\"read\",\"pids\":[" + pid + "]}");
        },
        seconds(10)));

    // The speaker changes in the application: a fresh snapshot.
    app->signal(SIGUSR1);
    std::string second = first;
    second.replace(second.find("Ana Speaking"), 12, "Bea Speaking");
    second.replace(second.find("Ana Speaking"), 12, "Bea Speaking");
    ASSERT_TRUE(watcher->waitForStdout([&](const std::string& s) { return hasLine(s, second); },
                                       seconds(10)))
        << watcher->stdoutBytes();

    // The application stops answering: each request gives up after the messaging timeout, so
    // it is reported without windows and the ticks go on; answering again, it is read again.
    app->signal(SIGSTOP);
    const std::string silent =
        "{\"event\":\"snapshot\",\"app\":\"zoom\",\"pid\":" + pid + ",\"windows\":[]}";
    const std::string readPid = "{\"event\":\"read\",\"pids\":[" + pid + "]}\n";
    std::size_t stoppedAt = 0;
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            stoppedAt = s.find(silent + "\n");
            return stoppedAt != std::string::npos &&
                   s.find(readPid + readPid, stoppedAt) != std::string::npos;
        },
        seconds(15)))
        << watcher->stdoutBytes();
    app->signal(SIGCONT);
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) { return s.find(second + "\n", stoppedAt) != std::string::npos; },
        seconds(15)))
        << watcher->stdoutBytes();

    // The application ends: one last line without windows, and it drops out of the reads.
    app->signal(SIGKILL);
    app->wait(seconds(5));
    const std::string gone =
        "{\"event\":\"snapshot\",\"app\":\"zoom\",\"pid\":" + pid + ",\"windows\":[]}";
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            const auto at = s.find(gone + "\n");
            return at != std::string::npos &&
                   s.find("{\"event\":\"read\",\"pids\":[]}\n", at) != std::string::npos;
        },
        seconds(15)))
        << watcher->stdoutBytes();

    watcher->signal(SIGTERM);
    const ExitInfo exit = watcher->wait(seconds(5));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    // Standard error carries only the permission event.
    EXPECT_EQ(watcher->stderrBytes(), "{\"event\":\"ax\",\"trusted\":true}\n");
}

TEST_F(AtspiDesktop, AccessibilitySwitchedOffIsNoPermission) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(false));
    auto app = startApp();
    auto watcher = startWatcher();
    ASSERT_TRUE(watcher->waitForStdout(
        [](const std::string& s) { return hasLine(s, "{\"event\":\"ax\",\"trusted\":false}"); },
        seconds(10)));

    // Switched on while the watcher runs: trusted, and the application is read.
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            return s.find("{\"event\":\"ax\",\"trusted\":true}\n") != std::string::npos &&
                   s.find("\"pid\":" + std::to_string(app->pid()) + ",\"windows\":[{") !=
                       std::string::npos;
        },
        seconds(20)))
        << watcher->stdoutBytes();
    const std::string out = watcher->stdoutBytes();
    // Nothing was read while untrusted.
    EXPECT_LT(out.find("{\"event\":\"ax\",\"trusted\":true}"), out.find("\"event\":\"read\""));
    watcher->signal(SIGINT);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, AListOfThousandsOfRowsIsReadInShortTicksAndTheWatcherStillEndsAtOnce) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp({"--rows", "5000"});
    for (const bool parentGoes : {false, true}) {
        auto watcher = startWatcher(parentGoes);
        // The ticks keep their pace however long the list: each read line comes about half a
        // second after the one before.
        std::vector<Clock::time_point> reads;
        ASSERT_TRUE(watcher->waitForStdout(
            [&](const std::string& s) {
                for (std::size_t n = occurrences(s, kRead); reads.size() < n;)
                    reads.push_back(Clock::now());
                return reads.size() >= 6;
            },
            seconds(30)))
            << watcher->stdoutBytes().substr(0, 2000);
        for (std::size_t i = 2; i < reads.size(); ++i)
            EXPECT_LT(reads[i] - reads[i - 1], milliseconds(1000)) << "tick " << i;
        // All of the list's rows come in one request: what the deadline allows is recorded.
        std::size_t rows = 0;
        for (const auto& line : splitLines(watcher->stdoutBytes()))
            rows = std::max(rows, occurrences(line, ",\"Row "));
        EXPECT_GE(rows, 20u) << watcher->stdoutBytes().substr(0, 2000);

        // SIGTERM, or the parent's end, ends the watcher while it reads the list: a tick's
        // length after the parent goes, at once after a signal.
        EXPECT_LT(endWatcher(*watcher, parentGoes), milliseconds(parentGoes ? 1000 : 500))
            << parentGoes;
    }
}

TEST_F(AtspiDesktop, ATreeRebuiltAllTheTimeLeavesTheWatchersMemoryFlat) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    // 300 labels destroyed and made anew 20 times a second, in a window the watcher does not
    // read: thousands of change events a second on the bus.
    auto app = startApp({"--churn", "300", "--churn-ms", "50"});
    auto watcher = startWatcher();
    ASSERT_TRUE(waitForWindowsOf(*watcher, app->pid())) << watcher->stdoutBytes();
    ASSERT_TRUE(waitForReads(*watcher, 8, seconds(20)));  // settled in
    const long settled = residentKiB(watcher->pid());
    ASSERT_TRUE(waitForReads(*watcher, 16, seconds(30)));
    const long later = residentKiB(watcher->pid());
    ASSERT_GT(settled, 0);
    // Under AddressSanitizer the allocator's own pools keep growing for half a minute, which
    // says nothing about the watcher: the figure counts in the normal build.
    if (!kSanitized) {
        EXPECT_LT(later - settled, 1024) << settled << " kB, then " << later << " kB";
    }
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, ARegistryThatDoesNotAnswerIsNoEmptyDesktop) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp();
    auto watcher = startWatcher();
    const std::string pid = std::to_string(app->pid());
    const std::string seen = "{\"event\":\"read\",\"pids\":[" + pid + "]}";
    ASSERT_TRUE(
        watcher->waitForStdout([&](const std::string& s) { return hasLine(s, seen); }, seconds(20)))
        << watcher->stdoutBytes();

    const auto registry = bus_->servicesNamed("at-spi2-registr");
    ASSERT_FALSE(registry.empty());
    Resume resume{registry};
    for (const pid_t p : registry)
        ::kill(p, SIGSTOP);

    // The listing gets no answer for several ticks: the application is still there, and
    // still read.
    const std::size_t from = watcher->stdoutSize();
    ASSERT_TRUE(waitForReads(*watcher, 6, seconds(20)));
    const std::string stalled = watcher->stdoutBytes().substr(from);
    EXPECT_EQ(occurrences(stalled, kRead), occurrences(stalled, seen)) << stalled;
    EXPECT_EQ(stalled.find(snapshotStart(app->pid()) + "[]"), std::string::npos) << stalled;

    // Its process ends: that alone takes it off, registry or not.
    app->signal(SIGKILL);
    app->wait(seconds(5));
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            const auto gone = s.find(snapshotStart(app->pid()) + "[]}\n", from);
            return gone != std::string::npos &&
                   s.find("{\"event\":\"read\",\"pids\":[]}\n", gone) != std::string::npos;
        },
        seconds(10)))
        << watcher->stdoutBytes().substr(from);
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, AfterTheAccessibilityBusRestartsTheWatcherReadsTheNewOne) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto before = startApp();
    auto watcher = startWatcher();
    ASSERT_TRUE(waitForWindowsOf(*watcher, before->pid())) << watcher->stdoutBytes();

    // The bus goes, and its launcher with it; the desktop starts them anew.
    const auto buses = bus_->servicesNamed("dbus-daemon");
    ASSERT_EQ(buses.size(), 1u);
    ::kill(buses[0], SIGTERM);
    ASSERT_TRUE(watcher->waitForStdout(
        [](const std::string& s) { return hasLine(s, "{\"event\":\"ax\",\"trusted\":false}"); },
        seconds(10)))
        << watcher->stdoutBytes();
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));

    // An application that joins the new bus is read there.
    const std::size_t from = watcher->stdoutSize();
    auto after = startApp();
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            return s.find(snapshotStart(after->pid()) + "[{\"title\":\"Zoom Meeting\"", from) !=
                   std::string::npos;
        },
        seconds(20)))
        << watcher->stdoutBytes().substr(from);
    // Lost, then joined again: the permission went and came back.
    const std::string out = watcher->stdoutBytes();
    EXPECT_NE(out.find("{\"event\":\"ax\",\"trusted\":true}\n",
                       out.find("{\"event\":\"ax\",\"trusted\":false}\n")),
              std::string::npos);
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, AListBoxOfThousandsOfRowsIsReadWithoutStallingItsApplication) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    // One row widget per participant: listing all of them at once keeps GTK busy for seconds.
    auto app = startApp({"--list-rows", "5000", "--latency"});
    app->signal(SIGUSR2);  // its own figures from here on
    auto watcher = startWatcher();
    ASSERT_TRUE(waitForReads(*watcher, 20, seconds(60))) << watcher->stdoutBytes().substr(0, 2000);
    app->signal(SIGUSR2);
    ASSERT_TRUE(app->waitForStdout(
        [](const std::string& s) { return occurrences(s, "latency ") >= 2; }, seconds(10)));
    const auto reports = splitLines(app->stdoutBytes());
    std::string last;
    for (const auto& line : reports) {
        if (line.rfind("latency ", 0) == 0) last = line;
    }
    // Its main loop answered its own timer within 100 ms of work throughout (CPU time: what
    // our requests cost it, which load on the machine does not stretch).
    EXPECT_LT(busyMs(last), 100.0) << last;

    const std::string out = watcher->stdoutBytes();
    EXPECT_EQ(out.find(snapshotStart(app->pid()) + "[]"), std::string::npos) << out.substr(0, 2000);
    std::size_t rows = 0;
    for (const auto& line : splitLines(out))
        rows = std::max(rows, occurrences(line, ",\"Row "));
    EXPECT_GT(rows, 0u) << out.substr(0, 2000);
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, WhatAnApplicationAnswersCannotEndTheWatcher) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp();
    // A child whose bus name is no bus name (libdbus ends a process that calls it), and one
    // process that is two applications on the bus.
    auto bad = startFake({"--bad-child"});
    auto twice = startFake({"--roots", "2"});
    auto watcher = startWatcher();
    const auto fakeLine = [](pid_t pid) {
        return snapshotStart(pid) +
               "[{\"title\":\"Zoom Meeting\",\"nodes\":["
               "[-1,\"AXWindow\",\"AXStandardWindow\",\"Zoom Meeting\",\"\",\"\",\"\",\"\"],"
               "[0,\"AXStaticText\",\"\",\"Ana Speaking\",\"\",\"Ana Speaking\",\"\",\"\"]]}]}\n";
    };
    std::vector<pid_t> pids{app->pid(), bad->pid(), twice->pid()};
    std::sort(pids.begin(), pids.end());
    const std::string all = "{\"event\":\"read\",\"pids\":[" + std::to_string(pids[0]) + "," +
                            std::to_string(pids[1]) + "," + std::to_string(pids[2]) + "]}\n";
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) {
            return s.find(fakeLine(bad->pid())) != std::string::npos &&
                   s.find(fakeLine(twice->pid())) != std::string::npos &&
                   s.find(snapshotStart(app->pid()) + "[{") != std::string::npos &&
                   occurrences(s, all) >= 4;
        },
        seconds(20)))
        << watcher->stdoutBytes();
    // The process with two roots is one application, read through its first root: one line
    // (its second root names another speaker, which would be a line at every reading), one
    // place in each read.
    EXPECT_EQ(occurrences(watcher->stdoutBytes(), snapshotStart(twice->pid())), 1u)
        << watcher->stdoutBytes();
    watcher->signal(SIGTERM);
    const ExitInfo exit = watcher->wait(seconds(5));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
}

TEST_F(AtspiDesktop, AnUnchangedApplicationIsAskedLittleAndAStoppedOneHoldsOneRequest) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp();
    auto watcher = startWatcher();
    ASSERT_TRUE(waitForWindowsOf(*watcher, app->pid())) << watcher->stdoutBytes();
    CallMonitor monitor(bus_->accessibilityBusAddress(), watcher->pid(), app->pid());
    ASSERT_TRUE(monitor.running());
    ASSERT_TRUE(waitForReads(*watcher, 2, seconds(10)));
    // What does not change while an element lives is asked once, not at every tick: over four
    // ticks of an unchanged window, less than one element's role or interfaces.
    const std::size_t roles = monitor.calls("GetRole");
    const std::size_t interfaces = monitor.calls("GetInterfaces");
    ASSERT_TRUE(waitForReads(*watcher, 4, seconds(10)));
    EXPECT_LT(monitor.calls("GetRole") - roles, 4u);
    EXPECT_LT(monitor.calls("GetInterfaces") - interfaces, 4u);

    app->signal(SIGSTOP);
    Resume resume{{app->pid()}};
    ASSERT_TRUE(waitForReads(*watcher, 6, seconds(20)));
    app->signal(SIGCONT);
    resume.pids.clear();
    // Answering again, it is read again.
    const std::size_t from = watcher->stdoutSize();
    ASSERT_TRUE(waitForWindowsOf(*watcher, app->pid(), from))
        << watcher->stdoutBytes().substr(from);
    EXPECT_GT(monitor.calls(), 0u);
    EXPECT_EQ(monitor.mostWaiting(), 1u);
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, ALateAnswerCostsTheNextRequestOnlyTheWaitForIt) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    // Each stall holds the application's main loop past one request's time and into the next
    // tick: the label's text is given up (an absent value), and the next tick's first request,
    // which must wait for that answer before it goes, gets its own answer after it.
    auto app = startFake({"--stall-ms", "600"});
    auto watcher = startWatcher();
    const std::string full =
        snapshotStart(app->pid()) +
        "[{\"title\":\"Zoom Meeting\",\"nodes\":["
        "[-1,\"AXWindow\",\"AXStandardWindow\",\"Zoom Meeting\",\"\",\"\",\"\",\"\"],"
        "[0,\"AXStaticText\",\"\",\"Ana Speaking\",\"\",\"Ana Speaking\",\"\",\"\"]]}]}\n";
    std::string withoutText = full;
    withoutText.replace(withoutText.rfind("Ana Speaking"), 12, "");
    ASSERT_TRUE(watcher->waitForStdout(
        [&](const std::string& s) { return s.find(full) != std::string::npos; }, seconds(20)))
        << watcher->stdoutBytes();
    const std::size_t from = watcher->stdoutSize();
    for (int stall = 1; stall <= 3; ++stall) {
        const std::size_t at = watcher->stdoutSize();
        app->signal(SIGUSR1);
        ASSERT_TRUE(app->waitForStdout(
            [&](const std::string& s) { return occurrences(s, "stalled\n") >= std::size_t(stall); },
            seconds(10)))
            << stall;
        // Read whole again once the application answers in time.
        ASSERT_TRUE(watcher->waitForStdout(
            [&](const std::string& s) {
                const auto given = s.find(withoutText, at);
                return given != std::string::npos && s.find(full, given) != std::string::npos;
            },
            seconds(10)))
            << stall << ": " << watcher->stdoutBytes().substr(at);
    }
    // Its window never seemed closed.
    const std::string out = watcher->stdoutBytes().substr(from);
    EXPECT_EQ(out.find(snapshotStart(app->pid()) + "[]"), std::string::npos) << out;
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, TheWatcherEndsAtOnceWhileARequestAwaitsItsAnswer) {
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true));
    auto app = startApp();
    for (const bool parentGoes : {false, true}) {
        auto watcher = startWatcher(parentGoes);
        ASSERT_TRUE(waitForWindowsOf(*watcher, app->pid())) << watcher->stdoutBytes();
        CallMonitor monitor(bus_->accessibilityBusAddress(), watcher->pid(), app->pid());
        ASSERT_TRUE(monitor.running());
        ASSERT_TRUE(waitForReads(*watcher, 2, seconds(10)));

        // The application stops; the next request to it cannot be answered.
        app->signal(SIGSTOP);
        Resume resume{{app->pid()}};
        const auto until = Clock::now() + seconds(5);
        while (processState(app->pid()) != 'T' && Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(1));
        const std::size_t before = monitor.calls();
        while (monitor.calls() == before && Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(1));
        ASSERT_GT(monitor.calls(), before) << parentGoes;

        // Asked to end while it waits: it does not wait the request out (a quarter second
        // from its sending; the margin is for a loaded machine under the sanitizers).
        const auto took = endWatcher(*watcher, parentGoes);
        EXPECT_LT(took, milliseconds(200))
            << parentGoes << ": " << std::chrono::duration_cast<milliseconds>(took).count()
            << " ms";
        app->signal(SIGCONT);
        resume.pids.clear();
    }
}

TEST_F(AtspiDesktop, AStallIsNoVerdictAndAScreenReaderCountsAsOn) {
    // A screen reader running is accessibility on, whatever the other switch says (the
    // launcher turns that one on with the screen reader's; it is turned off after).
    ASSERT_TRUE(bus_->setAccessibilityEnabled(true, "ScreenReaderEnabled"));
    ASSERT_TRUE(bus_->setAccessibilityEnabled(false));
    auto app = startApp();
    auto watcher = startWatcher();
    ASSERT_TRUE(watcher->waitForStdout(
        [](const std::string& s) { return s.find('\n') != std::string::npos; }, seconds(10)));
    ASSERT_EQ(watcher->stdoutBytes().rfind("{\"event\":\"ax\",\"trusted\":true}\n", 0), 0u)
        << watcher->stdoutBytes();
    ASSERT_TRUE(waitForWindowsOf(*watcher, app->pid())) << watcher->stdoutBytes();

    // The launcher, which answers the switch, stops for a second: no answer is no verdict.
    const auto launcher = bus_->servicesNamed("at-spi-bus-laun");
    ASSERT_EQ(launcher.size(), 1u);
    ::kill(launcher[0], SIGSTOP);
    Resume resume{launcher};
    std::this_thread::sleep_for(seconds(1));
    ::kill(launcher[0], SIGCONT);
    resume.pids.clear();
    ASSERT_TRUE(waitForReads(*watcher, 4, seconds(20)));
    EXPECT_EQ(watcher->stdoutBytes().find("\"trusted\":false"), std::string::npos)
        << watcher->stdoutBytes();

    // An answer that says so is a verdict.
    ASSERT_TRUE(bus_->setAccessibilityEnabled(false, "ScreenReaderEnabled"));
    ASSERT_TRUE(watcher->waitForStdout(
        [](const std::string& s) { return hasLine(s, "{\"event\":\"ax\",\"trusted\":false}"); },
        seconds(10)));
    watcher->signal(SIGTERM);
    EXPECT_EQ(watcher->wait(seconds(5)).status, 0);
}

TEST_F(AtspiDesktop, ASessionBusThatDoesNotAnswerHoldsNothingUp) {
    ::kill(bus_->pid(), SIGSTOP);
    Resume resume{{bus_->pid()}};
    for (const bool parentGoes : {false, true}) {
        auto watcher = startWatcher(parentGoes);
        // No answer: not trusted (there was never an answer to keep), and the ticks go on.
        ASSERT_TRUE(watcher->waitForStdout(
            [](const std::string& s) { return hasLine(s, "{\"event\":\"ax\",\"trusted\":false}"); },
            seconds(10)))
            << watcher->stdoutBytes();
        std::this_thread::sleep_for(milliseconds(600));  // into a later tick's wait
        // SIGTERM, or the parent's end, ends it within a second all the same.
        EXPECT_LT(endWatcher(*watcher, parentGoes), seconds(1)) << parentGoes;
    }
}

TEST(AtspiNoBus, WithoutASessionBusTheWatcherIsUntrusted) {
    ChildOptions o;
    o.unsetEnv = {"KELVORA_SIM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY"};
    o.env["XDG_RUNTIME_DIR"] = "/nonexistent";
    ChildProcess watcher(helperPath(), {"--watch-speakers"}, o);
    ASSERT_TRUE(watcher.waitForStdout(
        [](const std::string& s) { return s.find('\n') != std::string::npos; }, seconds(10)));
    watcher.signal(SIGTERM);
    const ExitInfo exit = watcher.wait(seconds(5));
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(watcher.stdoutBytes(), "{\"event\":\"ax\",\"trusted\":false}\n");
}

}  // namespace
}  // namespace kelvora::test
