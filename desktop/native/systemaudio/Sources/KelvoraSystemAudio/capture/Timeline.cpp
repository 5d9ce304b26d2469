#include "capture/Timeline.h"

#include <algorithm>

#include "core/Tunables.h"

namespace kelvora {

namespace {

constexpr std::int64_t kMaxSilenceFrames = 480000;  // 30 s at 16 kHz

// Output frames the clock has run since the origin; the order of the operations is part of
// the stream's contract (it decides the boundary cases), so keep it.
std::int64_t framesSince(Nanos from, Nanos to) {
    return static_cast<std::int64_t>(static_cast<double>(to - from) / 1e9 * 16000);
}

}  // namespace

std::int64_t Timeline::silenceBefore(Nanos bufferNanos, Nanos now, Nanos lostNanos) {
    std::lock_guard<std::mutex> guard(lock_);
    const Nanos start = bufferNanos < now ? now - bufferNanos : now;
    if (originNanos_ == 0) {
        originNanos_ = start;
        return 0;
    }
    if (start <= originNanos_) return 0;
    const std::int64_t gap = framesSince(originNanos_, start) - writtenFrames_;
    if (gap <= TIMELINE_TOLERANCE_FRAMES) {
        // Known loss is not left to pile up to the tolerance; what the clock does not miss
        // is not padded, so the stream never runs ahead for it.
        if (lostNanos == 0 || gap <= 0) return 0;
        return std::min(gap, framesSince(0, lostNanos));
    }
    if (gap <= kMaxSilenceFrames) return gap;
    // Time beyond 30 s is forgotten rather than padded.
    originNanos_ += static_cast<Nanos>(static_cast<double>(gap - kMaxSilenceFrames) / 16000 * 1e9);
    return kMaxSilenceFrames;
}

std::int64_t Timeline::excess(std::int64_t writing, Nanos endingAt) {
    std::lock_guard<std::mutex> guard(lock_);
    if (writing <= 0 || originNanos_ == 0 || endingAt <= originNanos_) return 0;
    const std::int64_t expectedEnd = framesSince(originNanos_, endingAt);
    const std::int64_t over = writtenFrames_ + writing - expectedEnd - TIMELINE_TOLERANCE_FRAMES;
    const std::int64_t drop = std::min(over, writing);
    return drop >= 1 ? drop : 0;
}

void Timeline::addWritten(std::int64_t frames) {
    if (frames <= 0) return;  // the count only grows
    std::lock_guard<std::mutex> guard(lock_);
    writtenFrames_ += frames;
}

Nanos Timeline::originNanos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return originNanos_;
}

std::int64_t Timeline::writtenFrames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writtenFrames_;
}

}  // namespace kelvora
