#include "capture/AudioRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {

namespace {

constexpr Nanos kDecisionDeadline = 10 * NANOS_PER_SECOND;
constexpr Nanos kMaxCallbackGap = 250 * NANOS_PER_MILLI;
constexpr Nanos kWindow = NANOS_PER_SECOND;
// Sample times within half a frame of where the last callback ended are continuous.
constexpr double kSampleSlack = 0.5;
// More than a callback gap's worth at the highest usable rate.
constexpr double kMaxSkippedFrames = 768000.0 * kMaxCallbackGap / 1e9;

}  // namespace

std::optional<double> usableSampleRate(double rate) {
    if (std::isfinite(rate) && rate >= 1000 && rate <= 768000) return rate;
    return std::nullopt;
}

std::optional<double> standardSampleRate(double rate) {
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    double best = STANDARD_SAMPLE_RATES[0];
    for (const double member : STANDARD_SAMPLE_RATES) {
        // Strictly smaller only: on a tie the earlier (lower) member stays.
        if (std::abs(member - rate) < std::abs(best - rate)) best = member;
    }
    if (std::abs(best - rate) / best <= 0.03) return best;
    return std::nullopt;
}

Nanos bufferDurationNanos(std::uint32_t frames, double rate) {
    if (!(rate > 0)) return 0;
    const double nanos = std::round(static_cast<double>(frames) / rate * 1e9);
    // A tiny positive rate would overflow the result; saturate instead of wrapping.
    if (nanos >= 18446744073709551615.0) return std::numeric_limits<Nanos>::max();
    return static_cast<Nanos>(nanos);
}

std::string_view rateSourceName(RateSource source) {
    switch (source) {
        case RateSource::stream:
            return "stream";
        case RateSource::aggregate:
            return "aggregate";
        case RateSource::output:
            return "output";
        case RateSource::tap:
            return "tap";
        case RateSource::measured:
            return "measured";
    }
    return "measured";
}

namespace {

struct Candidate {
    std::optional<double> rate;
    RateSource source;
};

std::optional<Candidate> firstUsable(std::optional<double> stream, std::optional<double> aggregate,
                                     std::optional<double> output, std::optional<double> tap) {
    const Candidate candidates[] = {{stream, RateSource::stream},
                                    {aggregate, RateSource::aggregate},
                                    {output, RateSource::output},
                                    {tap, RateSource::tap}};
    for (const auto& c : candidates) {
        if (c.rate && usableSampleRate(*c.rate)) return c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> deliveredSampleRate(std::optional<double> stream,
                                          std::optional<double> aggregate,
                                          std::optional<double> output, std::optional<double> tap) {
    const auto c = firstUsable(stream, aggregate, output, tap);
    if (!c) return std::nullopt;
    return c->rate;
}

std::optional<RateSource> deliveredRateSource(std::optional<double> stream,
                                              std::optional<double> aggregate,
                                              std::optional<double> output,
                                              std::optional<double> tap) {
    const auto c = firstUsable(stream, aggregate, output, tap);
    if (!c) return std::nullopt;
    return c->source;
}

bool RateVerdict::operator==(const RateVerdict& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::agrees:
            return measured == other.measured;
        case Kind::differs:
            return rate == other.rate && measured == other.measured;
        case Kind::unsteady:
            return true;
    }
    return false;
}

RateMeter::RateMeter(double convertingAt_, const std::vector<double>& corroborated_)
    : convertingAt(convertingAt_) {
    corroborated.reserve(corroborated_.size());
    for (const double r : corroborated_) {
        if (usableSampleRate(r) && r != convertingAt) corroborated.push_back(r);
    }
}

void RateMeter::startWindow(Nanos now) {
    windowStart = now;
    windowFrames = 0;
    lastAt = now;
}

std::int64_t RateMeter::windowsRequired(double standard) const {
    if (moves <= 0) {
        const bool announced =
            std::find(corroborated.begin(), corroborated.end(), standard) != corroborated.end();
        return announced ? 1 : 2;
    }
    if (moves >= 5) return 32;
    return std::int64_t{1} << moves;
}

std::optional<RateVerdict> RateMeter::observe(std::uint32_t frames, Nanos at,
                                              std::optional<double> sampleTime) {
    const Nanos now = at;
    if (sampleTime && !std::isfinite(*sampleTime)) sampleTime.reset();
    // Frames the device's clock advanced beyond this callback's own since the last one.
    const std::optional<double> expected = nextSample;
    nextSample = sampleTime ? std::optional<double>(*sampleTime + frames) : std::nullopt;
    const double skipped = sampleTime && expected ? *sampleTime - *expected : 0;
    lastSkipped = skipped > kSampleSlack && skipped <= kMaxSkippedFrames ? skipped : 0;

    if (!firstAt) {
        firstAt = now;
        startWindow(now);
        return std::nullopt;
    }
    if (!decided && now >= *firstAt && now - *firstAt >= kDecisionDeadline) {
        decided = true;
        return RateVerdict::unsteady();
    }
    // A sample time that goes back, or leaps further than any loss between two callbacks
    // could, is a clock that started again: the window does too.
    if (now < lastAt || now - lastAt > kMaxCallbackGap || skipped < -kSampleSlack ||
        skipped > kMaxSkippedFrames) {
        streak.reset();
        startWindow(now);
        return std::nullopt;
    }
    lastAt = now;
    windowFrames += frames;
    if (skipped > kSampleSlack) windowFrames += static_cast<std::int64_t>(std::llround(skipped));
    if (now - windowStart < kWindow) return std::nullopt;

    const double measured =
        static_cast<double>(windowFrames) / (static_cast<double>(now - windowStart) / 1e9);
    startWindow(now);

    const auto standard = standardSampleRate(measured);
    if (!standard) {
        streak.reset();
        return std::nullopt;
    }
    const std::int64_t windows = streak && streak->rate == *standard ? streak->windows + 1 : 1;
    streak = Streak{*standard, windows};

    if (*standard == convertingAt) {
        if (decided) return std::nullopt;
        decided = true;
        return RateVerdict::agrees(measured);
    }
    if (windows < windowsRequired(*standard)) return std::nullopt;
    return RateVerdict::differs(*standard, measured);
}

void RateMeter::adopted(double rate) {
    if (convertingAt == rate) return;
    decided = true;
    moves += 1;
    convertingAt = rate;
    streak.reset();
}

}  // namespace kelvora
