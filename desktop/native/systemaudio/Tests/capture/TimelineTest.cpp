#include "capture/Timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvora {
namespace {

constexpr Nanos kOrigin = 5000 * NANOS_PER_SECOND;

TEST(Timeline, FirstCallSetsTheOriginAndPadsNothing) {
    Timeline a;
    EXPECT_EQ(a.silenceBefore(10 * NANOS_PER_MILLI, kOrigin), 0);
    EXPECT_EQ(a.originNanos(), kOrigin - 10 * NANOS_PER_MILLI);

    // A buffer longer than the clock reading: the origin is the reading itself.
    Timeline b;
    EXPECT_EQ(b.silenceBefore(7, 7), 0);
    EXPECT_EQ(b.originNanos(), 7u);
    Timeline c;
    EXPECT_EQ(c.silenceBefore(9, 7), 0);
    EXPECT_EQ(c.originNanos(), 7u);
    EXPECT_EQ(c.writtenFrames(), 0);
}

TEST(Timeline, PadsOnlyBeyondTheToleranceAndAtMostThirtySeconds) {
    struct Case {
        const char* name;
        Nanos since;  // from the origin to the buffer's start
        std::int64_t written;
        std::int64_t silence;
        Nanos originMovedBy;
    };
    const Case cases[] = {
        {"in step", NANOS_PER_SECOND, 16000, 0, 0},
        {"ahead of the clock", NANOS_PER_SECOND, 20000, 0, 0},
        {"4000 behind", NANOS_PER_SECOND, 12000, 0, 0},
        {"4001 behind", NANOS_PER_SECOND, 11999, 4001, 0},
        {"2 s gap", 3 * NANOS_PER_SECOND, 16000, 32000, 0},
        {"exactly 30 s", 40 * NANOS_PER_SECOND, 160000, 480000, 0},
        {"one frame beyond 30 s", 40 * NANOS_PER_SECOND, 159999, 480000, 62500},
        {"an hour away", 3600 * NANOS_PER_SECOND, 0, 480000,
         3600 * NANOS_PER_SECOND - 30 * NANOS_PER_SECOND},
        {"start at the origin", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Timeline t;
        t.silenceBefore(0, kOrigin);
        t.addWritten(c.written);
        EXPECT_EQ(t.silenceBefore(0, kOrigin + c.since), c.silence) << c.name;
        EXPECT_EQ(t.originNanos(), kOrigin + c.originMovedBy) << c.name;
        EXPECT_EQ(t.writtenFrames(), c.written) << c.name << ": never changes the count";
    }
}

TEST(Timeline, BufferDurationMovesItsStartBack) {
    // A 10 ms buffer that arrives 1.26 s after the origin began 1.25 s after it: 20000 frames
    // are due, 4001 more than written.
    Timeline t;
    t.silenceBefore(0, kOrigin);
    t.addWritten(15999);
    EXPECT_EQ(t.silenceBefore(10 * NANOS_PER_MILLI, kOrigin + 1260 * NANOS_PER_MILLI), 4001);
    // A start before the origin pads nothing.
    EXPECT_EQ(t.silenceBefore(2 * NANOS_PER_SECOND, kOrigin + NANOS_PER_SECOND), 0);
}

TEST(Timeline, AudioTheDeviceLostIsPaddedAtOnceButNeverAheadOfTheClock) {
    struct Case {
        const char* name;
        std::int64_t written;  // of the 16000 frames due
        Nanos lost;
        std::int64_t silence;
    };
    const Case cases[] = {
        {"100 ms lost, 100 ms behind", 14400, 100 * NANOS_PER_MILLI, 1600},
        {"100 ms lost, only 50 ms behind", 15200, 100 * NANOS_PER_MILLI, 800},
        {"lost, but in step", 16000, 100 * NANOS_PER_MILLI, 0},
        {"lost, but ahead", 17000, 100 * NANOS_PER_MILLI, 0},
        {"behind, nothing lost", 14400, 0, 0},
        {"beyond the tolerance: the whole gap", 11000, 100 * NANOS_PER_MILLI, 5000},
    };
    for (const Case& c : cases) {
        Timeline t;
        t.silenceBefore(0, kOrigin);
        t.addWritten(c.written);
        EXPECT_EQ(t.silenceBefore(0, kOrigin + NANOS_PER_SECOND, c.lost), c.silence) << c.name;
    }
}

TEST(Timeline, ExcessDropsWhatRunsMoreThanTheToleranceAhead) {
    struct Case {
        const char* name;
        std::int64_t written;
        std::int64_t writing;
        Nanos endingSince;
        std::int64_t drop;
    };
    const Case cases[] = {
        {"in step", 16000 - 320, 320, NANOS_PER_SECOND, 0},
        {"4000 ahead after the write", 20000 - 320, 320, NANOS_PER_SECOND, 0},
        {"4100 ahead", 20100 - 320, 320, NANOS_PER_SECOND, 100},
        {"never more than writing", 100000, 320, NANOS_PER_SECOND, 320},
        {"nothing to write", 100000, 0, NANOS_PER_SECOND, 0},
        {"negative writing", 100000, -5, NANOS_PER_SECOND, 0},
        {"ending at the origin", 100000, 320, 0, 0},
    };
    for (const Case& c : cases) {
        Timeline t;
        t.silenceBefore(0, kOrigin);
        t.addWritten(c.written);
        EXPECT_EQ(t.excess(c.writing, kOrigin + c.endingSince), c.drop) << c.name;
        EXPECT_EQ(t.writtenFrames(), c.written) << c.name;
    }
    Timeline unset;
    unset.addWritten(100000);
    EXPECT_EQ(unset.excess(320, kOrigin), 0) << "origin not set";
    Timeline early;
    early.silenceBefore(0, kOrigin);
    early.addWritten(100000);
    EXPECT_EQ(early.excess(320, kOrigin - 1), 0) << "ending before the origin";
}

}  // namespace
}  // namespace kelvora
