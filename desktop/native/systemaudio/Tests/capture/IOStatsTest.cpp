#include "capture/IOStats.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/Tunables.h"

namespace kelvora {
namespace {

TEST(IOStats, RecordFramesCountsOneCallbackAndItsFrames) {
    IOStats stats;
    EXPECT_FALSE(stats.recordFrames(0, true, 77));
    IOStats::State s = stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.window, IOStats::Window{});
    EXPECT_EQ(s.lastFramesNanos, 77u);

    EXPECT_FALSE(stats.recordFrames(320, false, 78));
    EXPECT_FALSE(stats.recordFrames(160, true, 79));
    s = stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{3, 0, 480, 160, 0, 0, 0}));
    EXPECT_EQ(s.window.windowFrames, 480);
    EXPECT_EQ(s.silentRunFrames, 160);
    EXPECT_EQ(s.lastFramesNanos, 79u);
}

TEST(IOStats, SilenceWarningFallsDueOncePerRun) {
    IOStats stats;
    // Reaching the threshold across many calls: true exactly on the call that reaches it.
    int due = 0;
    std::int64_t total = 0;
    while (total < SILENT_INPUT_WARN_FRAMES + 5000) {
        const bool warned = stats.recordFrames(320, true, 1);
        total += 320;
        if (warned) {
            ++due;
            EXPECT_GE(total, SILENT_INPUT_WARN_FRAMES);
            EXPECT_LT(total - 320, SILENT_INPUT_WARN_FRAMES);
        }
    }
    EXPECT_EQ(due, 1);

    // From 959999 one more frame reaches it; the next call does not warn again; a non-silent
    // conversion re-arms it for the next full run.
    IOStats edge;
    EXPECT_FALSE(edge.recordFrames(959999, true, 1));
    EXPECT_TRUE(edge.recordFrames(1, true, 2));
    EXPECT_FALSE(edge.recordFrames(320, true, 3));
    EXPECT_FALSE(edge.recordFrames(320, false, 4));
    EXPECT_EQ(edge.silentRunFrames(), 0);
    EXPECT_FALSE(edge.recordFrames(959999, true, 5));
    EXPECT_TRUE(edge.recordFrames(1, true, 6));
    // A silent conversion of no frames neither ends the run nor warns again.
    EXPECT_FALSE(edge.recordFrames(0, true, 7));
    EXPECT_EQ(edge.silentRunFrames(), 960000);
}

TEST(IOStats, DroppedFramesAndSettling) {
    IOStats stats;
    stats.recordDropped(0, true);
    stats.recordDropped(-1, false);
    EXPECT_EQ(stats.state(), IOStats::State{});
    stats.recordDropped(50, false);
    stats.recordDropped(30, true);
    const IOStats::State s = stats.state();
    EXPECT_EQ(s.interval.droppedFrames, 80);
    EXPECT_EQ(s.window.windowDropped, 80);
    EXPECT_EQ(s.window.windowDroppedSettling, 30);
    EXPECT_EQ(s.interval.callbacks, 0) << "a drop is not a callback";
}

TEST(IOStats, EmptyFailedPaddedAndRateErrors) {
    IOStats stats;
    stats.recordEmpty();
    stats.recordFailed(42);
    stats.recordConvertError();
    stats.recordPadded(32000, true);
    stats.recordPadded(100, false);
    const IOStats::State s = stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{2, 1, 0, 0, 32100, 0, 2}));
    EXPECT_EQ(s.window, (IOStats::Window{0, 32100, 32000, 0, 0}));
    EXPECT_EQ(s.lastFramesNanos, 42u);
}

TEST(IOStats, IntervalAndWindowAreTakenIndependently) {
    IOStats stats;
    stats.recordFrames(959999, true, 5);
    stats.recordFrames(1, true, 6);  // warned
    stats.recordPadded(10, true);
    stats.recordDropped(20, true);

    const IOStats::Snapshot interval = stats.takeInterval();
    EXPECT_EQ(interval, (IOStats::Snapshot{2, 0, 960000, 960000, 10, 20, 0}));
    IOStats::State s = stats.state();
    EXPECT_EQ(s.interval, IOStats::Snapshot{});
    EXPECT_EQ(s.window, (IOStats::Window{960000, 10, 10, 20, 20}));
    EXPECT_EQ(s.silentRunFrames, 960000);
    EXPECT_TRUE(s.silentWarned);
    EXPECT_EQ(s.lastFramesNanos, 6u);

    stats.recordFrames(5, false, 7);
    const IOStats::Window window = stats.takeWindow();
    EXPECT_EQ(window, (IOStats::Window{960005, 10, 10, 20, 20}));
    s = stats.state();
    EXPECT_EQ(s.window, IOStats::Window{});
    EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 0, 5, 0, 0, 0, 0}));
    EXPECT_EQ(stats.takeInterval(), (IOStats::Snapshot{1, 0, 5, 0, 0, 0, 0}));
    EXPECT_EQ(stats.takeInterval(), IOStats::Snapshot{});
}

TEST(IOStats, NoCountIsLostBetweenReadAndReset) {
    // The io queue records while the control queue takes: every callback lands in exactly one
    // interval and every frame in exactly one window.
    IOStats stats;
    constexpr int kCallbacks = 200000;
    std::thread io([&] {
        for (int i = 0; i < kCallbacks; ++i)
            stats.recordFrames(3, false, 1);
    });
    std::int64_t callbacks = 0, frames = 0, windowFrames = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto taken = stats.takeInterval();
        callbacks += taken.callbacks;
        frames += taken.frames;
        windowFrames += stats.takeWindow().windowFrames;
    }
    io.join();
    const auto last = stats.takeInterval();
    callbacks += last.callbacks;
    frames += last.frames;
    windowFrames += stats.takeWindow().windowFrames;
    EXPECT_EQ(callbacks, kCallbacks);
    EXPECT_EQ(frames, 3 * kCallbacks);
    EXPECT_EQ(windowFrames, 3 * kCallbacks);
}

}  // namespace
}  // namespace kelvora
