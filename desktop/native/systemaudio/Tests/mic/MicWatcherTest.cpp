// The watcher loop on virtual time: first tick at once, lines only on change, the parent
// check, and the signals.

#include <gtest/gtest.h>
#include <signal.h>

#include "mic/MicWatcher.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/VirtualDispatch.h"
#include "support/ChildProcess.h"
#include "support/VirtualTime.h"

namespace kelvora {
namespace {

struct WatchRig {
    std::shared_ptr<VirtualDispatch> dispatch = VirtualDispatch::make();
    std::shared_ptr<SimProcesses> processes = std::make_shared<SimProcesses>();
    std::shared_ptr<SimAudioHardware> hal;
    Platform platform;
    test::CapturedEvents events;

    explicit WatchRig(SimAudioConfig config = {}, bool withAudio = true) {
        processes->setOwnParent(500);
        hal = std::make_shared<SimAudioHardware>(dispatch, std::move(config));
        platform.dispatch = dispatch;
        platform.processes = processes;
        if (withAudio) platform.audio = hal;
    }

    std::optional<int> advance(Nanos by) { return test::advanceToExit(*dispatch, by); }
};

constexpr char kNobody[] = R"({"event":"mic","users":[]})";

TEST(MicWatcher, FirstTickWritesAtOnceThenOnlyChanges) {
    SimAudioConfig cfg;
    SimProcessObject zoom;
    zoom.name = "zoom";
    zoom.pid = 812;
    zoom.bundleID = "us.zoom.xos";
    zoom.present = false;
    cfg.processes = {zoom};
    WatchRig rig(cfg);
    rig.processes->setParent(812, 640);
    rig.processes->setParent(640, 1);
    const AudioObjectID z = rig.hal->processObjectID("zoom");
    auto watcher = startMicWatcher(rig.platform);
    EXPECT_EQ(watcher->parent, 500);

    rig.dispatch->runReady();
    EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
    EXPECT_EQ(rig.advance(10 * NANOS_PER_SECOND), std::nullopt);
    EXPECT_EQ(rig.events.lines().size(), 1u);  // equal lists write nothing

    struct Step {
        const char* name;
        std::function<void()> change;
        const char* line;  // nullptr: no line
    };
    const std::vector<Step> steps = {
        {"a user appears",
         [&] { rig.hal->updateProcessObject(z, [](auto& p) { p.present = true; }); },
         R"({"event":"mic","users":[{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"}]})"},
        {"the same again", [] {}, nullptr},
        {"its bundle changes",
         [&] { rig.hal->updateProcessObject(z, [](auto& p) { p.bundleID = "us.zoom.xos.2"; }); },
         R"({"event":"mic","users":[{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos.2"}]})"},
        {"its chain changes", [&] { rig.processes->setParent(812, 1); },
         R"({"event":"mic","users":[{"pid":812,"ancestors":[1],"bundleId":"us.zoom.xos.2"}]})"},
        {"a change undone within a tick",
         [&] {
             rig.hal->updateProcessObject(z, [](auto& p) { p.runningInput = false; });
             rig.hal->updateProcessObject(z, [](auto& p) { p.runningInput = true; });
         },
         nullptr},
        {"the last user leaves",
         [&] { rig.hal->updateProcessObject(z, [](auto& p) { p.runningInput = false; }); },
         kNobody},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto before = rig.events.lines();
        s.change();
        EXPECT_EQ(rig.advance(NANOS_PER_SECOND), std::nullopt);
        auto want = before;
        if (s.line) want.push_back(s.line);
        EXPECT_EQ(rig.events.lines(), want);
    }
}

TEST(MicWatcher, TicksEverySecondFromTheStart) {
    WatchRig rig;
    const Nanos t0 = rig.dispatch->now();
    // Each tick reads the process list once; count the reads through the call log.
    rig.hal->setCallLogging(true);
    auto watcher = startMicWatcher(rig.platform);
    rig.dispatch->runReady();
    EXPECT_EQ(rig.hal->calls().size(), 1u);  // a size query that found nothing to read
    rig.advance(NANOS_PER_SECOND - 1);
    EXPECT_EQ(rig.hal->calls().size(), 1u);
    rig.advance(1);
    EXPECT_EQ(rig.hal->calls().size(), 2u);
    rig.advance(3 * NANOS_PER_SECOND);
    EXPECT_EQ(rig.hal->calls().size(), 5u);
    EXPECT_EQ(rig.dispatch->now() - t0, 4 * NANOS_PER_SECOND);
}

TEST(MicWatcher, ParentGoneEndsAtTheNextTickWithoutALine) {
    WatchRig rig;
    auto watcher = startMicWatcher(rig.platform);
    rig.dispatch->runReady();
    rig.advance(500 * NANOS_PER_MILLI);
    rig.processes->setOwnParent(1);  // re-parented to launchd
    EXPECT_EQ(rig.advance(499 * NANOS_PER_MILLI), std::nullopt);
    EXPECT_EQ(rig.advance(1 * NANOS_PER_MILLI), 0);
    EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
}

TEST(MicWatcher, ParentAlreadyLaunchdNeverEndsThroughTheParentTest) {
    WatchRig rig;
    rig.processes->setOwnParent(1);
    auto watcher = startMicWatcher(rig.platform);
    EXPECT_EQ(rig.advance(3600 * NANOS_PER_SECOND), std::nullopt);
    EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
}

// Also a signal that came while the entry held it, before the watcher existed.
TEST(MicWatcher, TermAndIntEndWithStatus0AndNoLine) {
    for (const bool heldSinceTheEntry : {false, true}) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::to_string(sig) + (heldSinceTheEntry ? " held" : ""));
            WatchRig rig;
            if (heldSinceTheEntry) {
                rig.dispatch->holdSignal(sig);
                rig.dispatch->raise(sig);
            }
            auto watcher = startMicWatcher(rig.platform);
            EXPECT_TRUE(rig.dispatch->isIgnored(sig));  // the default action never runs
            if (!heldSinceTheEntry) {
                rig.advance(2500 * NANOS_PER_MILLI);
                rig.dispatch->raise(sig);
            }
            try {
                rig.dispatch->runReady();
                ADD_FAILURE() << "still running";
            } catch (const SimulatedExit& e) {
                EXPECT_EQ(e.status, 0);
            }
            EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
        }
    }
}

TEST(MicWatcher, BeforeProcessObjectsItRefusesInsteadOfReportingNobody) {
    constexpr char kRefused[] =
        R"({"event":"error","code":"unsupported_os","message":"Microphone watching requires macOS 14.2 or later."})";
    const struct {
        OsVersion version;
        bool watches;
    } cases[] = {{{14, 0, 0}, false}, {{14, 1, 2}, false}, {{14, 2, 0}, true}, {{15, 0, 0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                     std::to_string(c.version.patch));
        WatchRig rig;
        rig.processes->setVersion(c.version);
        rig.hal->setCallLogging(true);
        if (c.watches) {
            auto watcher = startMicWatcher(rig.platform);
            EXPECT_EQ(rig.advance(NANOS_PER_SECOND), std::nullopt);
            EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
            continue;
        }
        try {
            startMicWatcher(rig.platform);
            ADD_FAILURE() << "watching";
        } catch (const SimulatedExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kRefused});
        // Nothing was asked of the audio hardware, and nothing is left to run.
        EXPECT_TRUE(rig.hal->calls().empty());
        EXPECT_EQ(rig.advance(10 * NANOS_PER_SECOND), std::nullopt);
        EXPECT_EQ(rig.events.lines().size(), 1u);
    }
}

TEST(MicWatcher, WithoutAnAudioHalNobodyUsesTheMicrophone) {
    WatchRig rig({}, false);
    auto watcher = startMicWatcher(rig.platform);
    rig.advance(3 * NANOS_PER_SECOND);
    EXPECT_EQ(rig.events.lines(), std::vector<std::string>{kNobody});
}

}  // namespace
}  // namespace kelvora
