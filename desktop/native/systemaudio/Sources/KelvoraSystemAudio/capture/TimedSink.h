#pragma once
// The PCM stream and its timeline moved together: every frame written is counted in the
// timeline in the same call, so no writer can do one and forget the other.

#include <cstdint>
#include <span>

#include "capture/PCMSink.h"
#include "capture/Timeline.h"

namespace kelvora {

class TimedSink {
  public:
    TimedSink(PCMOutput& output, Timeline& timeline) : output_(output), timeline_(timeline) {}

    // The frames count as written whether or not the reader got them: the stream keeps time
    // with the clock, not with the reader.
    void write(std::span<const std::int16_t> samples) {
        if (samples.empty()) return;
        output_.write(samples);
        timeline_.addWritten(static_cast<std::int64_t>(samples.size()));
    }
    void writeSilence(std::int64_t frames) {
        if (frames <= 0) return;
        output_.writeSilence(frames);
        timeline_.addWritten(frames);
    }

  private:
    PCMOutput& output_;
    Timeline& timeline_;
};

}  // namespace kelvora
