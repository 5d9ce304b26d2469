#include "capture/AudioRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "CaptureTestSupport.h"

namespace kelvora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SampleRates, StandardRateSnapsWithinThreePercent) {
    const std::vector<std::pair<double, std::optional<double>>> cases = {
        {48000, 48000},
        {47000, 48000},
        {45000, 44100},
        {46000, std::nullopt},
        {49440, 48000},
        {49441, std::nullopt},
        {0, std::nullopt},
        {-48000, std::nullopt},
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
        {-kInf, std::nullopt},
        {8000, 8000},
        {7800, 8000},
        {192000, 192000},
        {250000, std::nullopt},
        {1, std::nullopt},
        // Halfway between 22050 and 24000 (off by more than 3 % from both) and just beside
        // 16000/22050 where the nearer member must win.
        {23025, std::nullopt},
        {16400, 16000},
    };
    for (const auto& [rate, expected] : cases)
        EXPECT_EQ(standardSampleRate(rate), expected) << rate;
}

TEST(SampleRates, UsableRateIsFiniteWithinTheRange) {
    const std::vector<std::pair<double, bool>> cases = {
        {1000, true},  {768000, true}, {48000, true},  {999.9, false}, {768000.5, false},
        {kNaN, false}, {kInf, false},  {-kInf, false}, {0, false},     {-44100, false},
    };
    for (const auto& [rate, usable] : cases) {
        const auto got = usableSampleRate(rate);
        EXPECT_EQ(got.has_value(), usable) << rate;
        if (got) {
            EXPECT_EQ(*got, rate);
        }
    }
}

TEST(SampleRates, BufferDurationRoundsHalfAwayFromZero) {
    struct Case {
        std::uint32_t frames;
        double rate;
        Nanos nanos;
    };
    const Case cases[] = {
        {480, 48000, 10000000},
        {1, 3, 333333333},
        {2, 3, 666666667},
        {441, 44100, 10000000},
        {480, 0, 0},
        {480, -48000, 0},
        {480, kNaN, 0},
        {0, 48000, 0},
        {480, kInf, 0},
        {0xFFFFFFFFu, 1e-300, std::numeric_limits<Nanos>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bufferDurationNanos(c.frames, c.rate), c.nanos) << c.frames << " @ " << c.rate;
}

TEST(SampleRates, DeliveredRateIsTheFirstUsableCandidate) {
    struct Case {
        std::optional<double> stream, aggregate, output, tap;
        std::optional<double> rate;
        std::optional<RateSource> source;
    };
    const Case cases[] = {
        {std::nullopt, 0, 44100, 48000, 44100, RateSource::output},
        {48000, 44100, 96000, 32000, 48000, RateSource::stream},
        {999, 44100, 96000, 32000, 44100, RateSource::aggregate},
        {kNaN, kInf, 0, 32000, 32000, RateSource::tap},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {0, -1, kNaN, 800000, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deliveredSampleRate(c.stream, c.aggregate, c.output, c.tap), c.rate);
        EXPECT_EQ(deliveredRateSource(c.stream, c.aggregate, c.output, c.tap), c.source);
    }
}

TEST(SampleRates, SourceNames) {
    EXPECT_EQ(rateSourceName(RateSource::stream), "stream");
    EXPECT_EQ(rateSourceName(RateSource::aggregate), "aggregate");
    EXPECT_EQ(rateSourceName(RateSource::output), "output");
    EXPECT_EQ(rateSourceName(RateSource::tap), "tap");
    EXPECT_EQ(rateSourceName(RateSource::measured), "measured");
}

TEST(RateVerdict, EqualityComparesTheCaseAndItsPayload) {
    EXPECT_EQ(RateVerdict::agrees(48000), RateVerdict::agrees(48000));
    EXPECT_NE(RateVerdict::agrees(48000), RateVerdict::agrees(48000.5));
    EXPECT_EQ(RateVerdict::differs(44100, 44099), RateVerdict::differs(44100, 44099));
    EXPECT_NE(RateVerdict::differs(44100, 44099), RateVerdict::differs(48000, 44099));
    EXPECT_NE(RateVerdict::differs(44100, 44099), RateVerdict::differs(44100, 44098));
    EXPECT_EQ(RateVerdict::unsteady(), RateVerdict::unsteady());
    EXPECT_NE(RateVerdict::agrees(48000), RateVerdict::differs(48000, 48000));
    EXPECT_NE(RateVerdict::agrees(kNaN), RateVerdict::agrees(kNaN));
}

TEST(RateMeter, KeepsOnlyUsableCorroborationOtherThanItsOwnRate) {
    const RateMeter meter(48000, {48000, 44100, 0, kNaN, 44100, 96000});
    EXPECT_EQ(meter.corroborated, (std::vector<double>{44100, 44100, 96000}));
    EXPECT_EQ(meter.convertingAt, 48000);
    EXPECT_FALSE(meter.firstAt);
    EXPECT_FALSE(meter.decided);
    EXPECT_EQ(meter.moves, 0);
}

// Feeds callbacks of `frames` every `period` from `start` until `until`; returns each verdict
// with the clock reading it came at.
struct Fed {
    Nanos at;
    RateVerdict verdict;
};
std::vector<Fed> feed(RateMeter& meter, std::uint32_t frames, Nanos period, Nanos start,
                      Nanos until) {
    std::vector<Fed> verdicts;
    for (Nanos t = start; t < until; t += period)
        if (auto v = meter.observe(frames, t)) verdicts.push_back({t, *v});
    return verdicts;
}

using test::kStart;
using test::kTenMs;

TEST(RateMeter, AgreesOnceAtTheFirstCallbackAfterOneSecond) {
    RateMeter meter(48000, {});
    const auto verdicts = feed(meter, 480, kTenMs, kStart, kStart + 20 * NANOS_PER_SECOND);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].at, kStart + NANOS_PER_SECOND);
    // 100 callbacks after the first, the first one not counted: 48000 frames in one second.
    EXPECT_EQ(verdicts[0].verdict, RateVerdict::agrees(48000));
    EXPECT_TRUE(meter.decided);
}

TEST(RateMeter, ADifferentRateNeedsTwoWindowsOrOneWhenAnnounced) {
    // 441 frames every 10 ms is 44100 Hz.
    RateMeter alone(48000, {});
    auto v = feed(alone, 441, kTenMs, kStart, kStart + 2 * NANOS_PER_SECOND + kTenMs);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].at, kStart + 2 * NANOS_PER_SECOND);
    EXPECT_EQ(v[0].verdict, RateVerdict::differs(44100, 44100));

    RateMeter announced(48000, {44100});
    v = feed(announced, 441, kTenMs, kStart, kStart + NANOS_PER_SECOND + kTenMs);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].at, kStart + NANOS_PER_SECOND);
    EXPECT_EQ(v[0].verdict.kind, RateVerdict::Kind::differs);

    // Unapplied, the verdict comes again at every further window; observe changes nothing
    // that only the owner may change.
    v = feed(announced, 441, kTenMs, kStart + NANOS_PER_SECOND + kTenMs,
             kStart + 3 * NANOS_PER_SECOND + kTenMs);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(announced.convertingAt, 48000);
    EXPECT_EQ(announced.moves, 0);
    EXPECT_FALSE(announced.decided);
}

TEST(RateMeter, APauseRestartsTheWindowAndTheStreak) {
    RateMeter meter(48000, {});
    // One full window at 44100 (streak 1), then a 300 ms pause.
    auto v = feed(meter, 441, kTenMs, kStart, kStart + NANOS_PER_SECOND + kTenMs);
    EXPECT_TRUE(v.empty());
    ASSERT_TRUE(meter.streak);
    EXPECT_EQ(meter.streak->windows, 1);
    const Nanos resume = kStart + NANOS_PER_SECOND + 300 * NANOS_PER_MILLI;
    EXPECT_EQ(meter.observe(441, resume), std::nullopt);
    EXPECT_FALSE(meter.streak);
    // Two full windows are needed again: nothing after the first, the verdict after the second.
    v = feed(meter, 441, kTenMs, resume + kTenMs, resume + 2 * NANOS_PER_SECOND + kTenMs);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].at, resume + 2 * NANOS_PER_SECOND);

    // A gap of exactly 250 ms is not a pause; a clock going backwards is.
    RateMeter edge(48000, {});
    edge.observe(480, kStart);
    edge.observe(480, kStart + 250 * NANOS_PER_MILLI);
    EXPECT_EQ(edge.windowFrames, 480);
    edge.observe(480, kStart + 100 * NANOS_PER_MILLI);
    EXPECT_EQ(edge.windowFrames, 0);
    EXPECT_EQ(edge.windowStart, kStart + 100 * NANOS_PER_MILLI);
}

TEST(RateMeter, EachMoveNeedsTwiceAsManyWindows) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> required = {
        {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 32}, {40, 32}};
    for (const auto& [moves, windows] : required) {
        RateMeter meter(48000, {44100});
        meter.moves = moves;
        meter.decided = true;  // as after any applied move: no unsteady deadline
        EXPECT_EQ(meter.windowsRequired(44100), windows) << moves;
        // And observe waits for exactly that many windows.
        const auto v = feed(meter, 441, kTenMs, kStart,
                            kStart + static_cast<Nanos>(windows) * NANOS_PER_SECOND + kTenMs);
        ASSERT_EQ(v.size(), 1u) << moves;
        EXPECT_EQ(v[0].at, kStart + static_cast<Nanos>(windows) * NANOS_PER_SECOND) << moves;
    }
    RateMeter fresh(48000, {44100});
    EXPECT_EQ(fresh.windowsRequired(44100), 1);
    EXPECT_EQ(fresh.windowsRequired(96000), 2);
}

TEST(RateMeter, UnsteadyOnceAtTenSecondsWhenNothingSettles) {
    // 350 frames every 10 ms (35000 Hz) is no standard rate.
    RateMeter meter(48000, {});
    const auto v = feed(meter, 350, kTenMs, kStart, kStart + 30 * NANOS_PER_SECOND);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].at, kStart + 10 * NANOS_PER_SECOND);
    EXPECT_EQ(v[0].verdict, RateVerdict::unsteady());
    EXPECT_TRUE(meter.decided);
    EXPECT_FALSE(meter.streak);
}

TEST(RateMeter, AfterAgreementOnlyAChangeIsReported) {
    RateMeter meter(48000, {});
    auto v = feed(meter, 480, kTenMs, kStart, kStart + 3 * NANOS_PER_SECOND);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].verdict.kind, RateVerdict::Kind::agrees);
    // The device drops to 44100: a differs after two windows; no unsteady ever, since decided.
    v = feed(meter, 441, kTenMs, kStart + 3 * NANOS_PER_SECOND, kStart + 20 * NANOS_PER_SECOND);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].verdict.kind, RateVerdict::Kind::differs);
    for (const Fed& f : v)
        EXPECT_EQ(f.verdict.kind, RateVerdict::Kind::differs);
}

TEST(RateMeter, WithTheDevicesSampleTimeLostAudioIsNoSlowerClock) {
    // A 48 kHz device loses one buffer in ten (its callback does not come, its clock runs
    // on): 43200 frames arrive a second. Told the sample times, the meter counts what the
    // clock ran; without them, that is a slower rate.
    const auto run = [](bool sampleTimes) {
        RateMeter meter(48000, {});
        std::vector<RateVerdict> verdicts;
        for (int i = 0; i < 500; ++i) {
            if (i % 10 == 9) continue;  // lost
            const Nanos at = kStart + static_cast<Nanos>(i) * kTenMs;
            const double sample = 480.0 * i;
            const auto v = sampleTimes ? meter.observe(480, at, sample) : meter.observe(480, at);
            if (v) verdicts.push_back(*v);
            if (sampleTimes) {
                EXPECT_EQ(meter.lastSkipped, i % 10 == 0 && i > 0 ? 480 : 0) << i;
            }
        }
        return verdicts;
    };
    const auto told = run(true);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], RateVerdict::agrees(48000));
    const auto guessed = run(false);
    ASSERT_FALSE(guessed.empty());
    EXPECT_EQ(guessed.back().kind, RateVerdict::Kind::differs);
}

TEST(RateMeter, ASampleTimeThatGoesBackOrLeapsRestartsTheWindow) {
    struct Case {
        const char* name;
        double next;  // sample time of the callback after 480 frames at 0
        bool restarts;
        double skipped;
    };
    const Case cases[] = {
        {"continuous", 480, false, 0},
        {"within half a frame", 480.4, false, 0},
        {"one buffer lost", 960, false, 480},
        {"back to the start", 0, true, 0},
        {"half a frame back and more", 479.4, true, 0},
        {"a leap no callback gap could hold", 480 + 200000, true, 0},
    };
    for (const Case& c : cases) {
        RateMeter m(48000, {});
        m.observe(480, kStart, 0);
        m.observe(480, kStart + kTenMs, c.next);
        EXPECT_EQ(m.windowStart, c.restarts ? kStart + kTenMs : kStart) << c.name;
        EXPECT_EQ(m.windowFrames, c.restarts ? 0 : 480 + static_cast<std::int64_t>(c.skipped))
            << c.name;
        EXPECT_EQ(m.lastSkipped, c.skipped) << c.name;
    }
    // A device that gives no sample time now and then is measured by what arrives.
    RateMeter mixed(48000, {});
    mixed.observe(480, kStart, 0);
    mixed.observe(480, kStart + kTenMs);
    mixed.observe(480, kStart + 2 * kTenMs, 5000);
    EXPECT_EQ(mixed.windowFrames, 960);
    EXPECT_EQ(mixed.lastSkipped, 0);
}

}  // namespace
}  // namespace kelvora
