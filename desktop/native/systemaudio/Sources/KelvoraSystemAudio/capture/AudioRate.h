#pragma once
// Rate arithmetic of the capture: standard rates, usable rates, the rate the tap is taken to
// deliver at, buffer durations, and the meter that measures the rate actually delivered.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Dispatch.h"

namespace kelvora {

inline constexpr std::array<double, 11> STANDARD_SAMPLE_RATES = {
    8000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The rate itself if it is finite and within 1000...768000 Hz (both included).
std::optional<double> usableSampleRate(double rate);

// The standard rate nearest to `rate` (the lower one on a tie) if it lies within 3 % of it.
std::optional<double> standardSampleRate(double rate);

// frames / rate in nanoseconds, rounded half away from zero; 0 for a rate that is not > 0.
Nanos bufferDurationNanos(std::uint32_t frames, double rate);

enum class RateSource { stream, aggregate, output, tap, measured };

std::string_view rateSourceName(RateSource source);

// The first usable of the four announced rates, in this order, and where it came from.
std::optional<double> deliveredSampleRate(std::optional<double> stream,
                                          std::optional<double> aggregate,
                                          std::optional<double> output, std::optional<double> tap);
std::optional<RateSource> deliveredRateSource(std::optional<double> stream,
                                              std::optional<double> aggregate,
                                              std::optional<double> output,
                                              std::optional<double> tap);

struct RateVerdict {
    enum class Kind { agrees, differs, unsteady };

    Kind kind = Kind::unsteady;
    double rate = 0;      // differs: the standard rate the tap delivers at
    double measured = 0;  // agrees, differs: frames per second over the closing window

    static RateVerdict agrees(double measured) { return {Kind::agrees, 0, measured}; }
    static RateVerdict differs(double rate, double measured) {
        return {Kind::differs, rate, measured};
    }
    static RateVerdict unsteady() { return {Kind::unsteady, 0, 0}; }

    // Same case and equal payload of that case (as doubles: NaN never equals).
    bool operator==(const RateVerdict& other) const;
};

// Measures the delivered rate from frame counts and clock readings, one-second windows at a
// time, and judges it against the rate being converted at. Owned by one pipeline.
//
// Where the device tells the sample time of each callback, a window counts the frames its
// clock advanced, not only those that arrived: audio the device lost (an overloaded machine
// skips I/O cycles) is not taken for a slower clock. A sample time that goes backwards
// restarts the window, as a pause does.
struct RateMeter {
    struct Streak {
        double rate = 0;
        std::int64_t windows = 0;
        bool operator==(const Streak&) const = default;
    };

    double convertingAt = 0;
    std::vector<double> corroborated;  // usable rates announced elsewhere, convertingAt excluded
    std::optional<Nanos> firstAt;
    Nanos windowStart = 0;
    std::int64_t windowFrames = 0;
    Nanos lastAt = 0;
    std::optional<Streak> streak;
    bool decided = false;
    std::int64_t moves = 0;
    // The device sample time the next callback begins at, when the device tells it.
    std::optional<double> nextSample;
    // Frames the device's clock ran before the last callback without delivering them
    // (audio it lost); 0 when it lost none or does not tell.
    double lastSkipped = 0;

    RateMeter(double convertingAt, const std::vector<double>& corroborated);

    // Feeds one callback; returns a verdict when one falls due. Allocates nothing.
    // `sampleTime`: the device's sample time of the callback's first frame, if it gives one.
    std::optional<RateVerdict> observe(std::uint32_t frames, Nanos at,
                                       std::optional<double> sampleTime = std::nullopt);

    // The pipeline now converts at `rate` (a "differs" verdict it applied): judged against
    // that rate from here on, with the streak that led there spent.
    void adopted(double rate);

    // Consecutive windows at a new standard rate needed before it is reported.
    std::int64_t windowsRequired(double standard) const;

  private:
    void startWindow(Nanos now);
};

}  // namespace kelvora
