// The speaker watcher against a real accessibility bus: a GTK program's tree is read, its
// changes are followed, its end is reported, and the desktop's accessibility switch is the
// watcher's permission.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "linuxdesktop/Desktop.h"
#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using std::chrono::seconds;

bool hasLine(const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos;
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

    std::unique_ptr<ChildProcess> startApp() {
        auto app = std::make_unique<ChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{testSourceDir() + "/meeting_app.py"},
            options());
        EXPECT_TRUE(app->waitForStdout(
            [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
            seconds(20)))
            << app->stderrBytes();
        return app;
    }

    std::unique_ptr<ChildProcess> startWatcher() {
        return std::make_unique<ChildProcess>(
            helperPath(), std::vector<std::string>{"--watch-speakers"}, options());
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
