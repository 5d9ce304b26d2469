#pragma once
// Counts what happens to every I/O callback, for two reporting periods at once (the status
// interval and the padding window, taken and reset independently), follows the current run
// of digitally silent output, and records when frames last came through.

#include <cstdint>
#include <mutex>

#include "platform/Dispatch.h"

namespace kelvora {

class IOStats {
  public:
    // The counts of one status interval.
    struct Snapshot {
        std::int64_t callbacks = 0;
        std::int64_t emptyCallbacks = 0;
        std::int64_t frames = 0;
        std::int64_t silentFrames = 0;
        std::int64_t paddedFrames = 0;
        std::int64_t droppedFrames = 0;
        std::int64_t convertErrors = 0;
        bool operator==(const Snapshot&) const = default;
    };

    // The counts of one padding window.
    struct Window {
        std::int64_t windowFrames = 0;
        std::int64_t windowPadded = 0;
        std::int64_t windowSettling = 0;  // part of windowPadded inserted while settling
        std::int64_t windowDropped = 0;
        std::int64_t windowDroppedSettling = 0;  // part of windowDropped dropped while settling
        bool operator==(const Window&) const = default;
    };

    // A whole copy, for tests and diagnostics.
    struct State {
        Snapshot interval;
        Window window;
        std::int64_t silentRunFrames = 0;
        bool silentWarned = false;
        Nanos lastFramesNanos = 0;
        bool operator==(const State&) const = default;
    };

    // One handled callback that wrote `frames` (may be 0); `silent` when its whole output was
    // zero. True exactly when the one-time silence warning falls due.
    bool recordFrames(std::int64_t frames, bool silent, Nanos now);
    void recordDropped(std::int64_t frames, bool settling);

    // A callback that carried nothing to convert.
    void recordEmpty();
    // A callback that failed before or during conversion.
    void recordFailed(Nanos now);
    // A measured rate change that could not be applied (the callback goes on).
    void recordConvertError();
    // Silence inserted before a buffer.
    void recordPadded(std::int64_t frames, bool settling);

    // Read and reset, each in one hold of the lock.
    Snapshot takeInterval();
    Window takeWindow();

    std::int64_t silentRunFrames() const;
    Nanos lastFramesNanos() const;
    State state() const;

  private:
    mutable std::mutex lock_;
    State s_;
};

}  // namespace kelvora
