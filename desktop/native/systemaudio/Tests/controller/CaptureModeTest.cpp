// Capture mode as a process on virtual time: each way it ends stops the capture first.

#include "capture/CaptureMode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "CaptureHarness.h"
#include "platform/sim/SimProcesses.h"
#include "support/VirtualTime.h"

namespace kelvora::test {
namespace {

struct ModeRig {
    std::shared_ptr<VirtualDispatch> dispatch = VirtualDispatch::make();
    std::shared_ptr<SimProcesses> processes = std::make_shared<SimProcesses>();
    std::shared_ptr<SimAudioHardware> hal = std::make_shared<SimAudioHardware>(dispatch);
    int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    CapturedEvents events;
    Platform platform;
    CaptureProcess process;

    ModeRig() {
        processes->setOwnParent(500);
        platform.dispatch = dispatch;
        platform.processes = processes;
        platform.audio = hal;
        process = startCaptureMode(platform, output);
    }
    ~ModeRig() { ::close(output); }

    std::optional<int> advance(Nanos by) { return advanceToExit(*dispatch, by); }
};

TEST(CaptureMode, SignalsAndTheLossOfTheParentStopTheCaptureAndEndWithStatus0) {
    struct Case {
        const char* name;
        std::function<void(ModeRig&)> end;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", [](ModeRig& r) { r.dispatch->raise(SIGTERM); }},
        {"SIGINT", [](ModeRig& r) { r.dispatch->raise(SIGINT); }},
        // The application died without a word (SIGKILL, a crash): we were re-parented.
        {"parent gone", [](ModeRig& r) { r.processes->setOwnParent(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeRig rig;
        EXPECT_EQ(rig.process.parent, 500);
        ASSERT_EQ(rig.advance(kSec), std::nullopt);
        ASSERT_FALSE(rig.events.lines().empty());
        EXPECT_EQ(nlohmann::json::parse(rig.events.lines().front())["event"], "started");

        c.end(rig);
        EXPECT_EQ(rig.advance(PARENT_POLL_INTERVAL), 0);
        EXPECT_EQ(rig.events.lines().back(), "{\"event\":\"stopped\"}");
        EXPECT_EQ(rig.hal->live(), SimAudioLive{}) << "objects left behind";
    }
}

// A stop the application asks for at any moment is an ordinary stop: status 0, nothing left
// behind, and no "stopped" without a "started" before it.
TEST(CaptureMode, AStopBeforeTheHandlerOrTheFirstFramesEndsWithStatus0) {
    struct Case {
        const char* name;
        bool beforeHandler;  // sent while the entry still holds it, before the capture exists
        bool stalled;        // no frames yet when it is handled
    };
    for (const Case c : {Case{"held since the entry", true, false},
                         Case{"before the first frames", false, true}}) {
        SCOPED_TRACE(c.name);
        auto dispatch = VirtualDispatch::make();
        auto processes = std::make_shared<SimProcesses>();
        auto hal = std::make_shared<SimAudioHardware>(dispatch);
        processes->setOwnParent(500);
        hal->setStalled(c.stalled);
        Platform platform;
        platform.dispatch = dispatch;
        platform.processes = processes;
        platform.audio = hal;
        CapturedEvents events;
        const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        dispatch->holdSignal(SIGTERM);
        if (c.beforeHandler) dispatch->raise(SIGTERM);
        CaptureProcess process = startCaptureMode(platform, output);
        if (!c.beforeHandler) dispatch->raise(SIGTERM);
        EXPECT_EQ(advanceToExit(*dispatch, kSec), 0);
        EXPECT_EQ(events.lines(), std::vector<std::string>{});
        EXPECT_EQ(hal->live(), SimAudioLive{}) << "objects left behind";
        ::close(output);
    }
}

TEST(CaptureMode, AParentThatStaysKeepsItCapturing) {
    ModeRig rig;
    EXPECT_EQ(rig.advance(60 * kSec), std::nullopt);
    EXPECT_EQ(rig.hal->live().startedProcs, 1u);
    EXPECT_NE(rig.events.lines().back(), "{\"event\":\"stopped\"}");
}

}  // namespace
}  // namespace kelvora::test
