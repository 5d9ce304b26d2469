#pragma once
// Keeps the 16 kHz output stream in step with the monotonic clock: how much silence to write
// before a buffer that comes after a gap, and how many frames to drop from one that would run
// ahead. One instance lives as long as the capture, across rebuilds of the device graph.

#include <cstdint>
#include <mutex>

#include "platform/Dispatch.h"

namespace kelvora {

class Timeline {
  public:
    // Frames of silence (0...480000) to write before a buffer of `bufferNanos` that arrived
    // at `now`. The first call sets the origin; a gap beyond 30 s moves the origin forward.
    // `lostNanos`: audio the device says it lost just before this buffer (its clock ran on
    // while its callbacks did not come); that much is padded at once, within the tolerance
    // too, but never more than the clock says is missing.
    std::int64_t silenceBefore(Nanos bufferNanos, Nanos now, Nanos lostNanos = 0);

    // Frames (0...writing) to drop from the front of `writing` frames ending at `endingAt`
    // so that the stream stays within the tolerance ahead of the clock. Changes nothing.
    std::int64_t excess(std::int64_t writing, Nanos endingAt);

    // Called by the writer after each chunk it wrote (silence included).
    void addWritten(std::int64_t frames);

    Nanos originNanos() const;
    std::int64_t writtenFrames() const;

  private:
    mutable std::mutex lock_;
    Nanos originNanos_ = 0;  // 0: not set yet
    std::int64_t writtenFrames_ = 0;
};

}  // namespace kelvora
