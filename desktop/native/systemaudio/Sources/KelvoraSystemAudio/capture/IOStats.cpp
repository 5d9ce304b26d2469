#include "capture/IOStats.h"

#include "core/Tunables.h"

namespace kelvora {

bool IOStats::recordFrames(std::int64_t frames, bool silent, Nanos now) {
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.callbacks += 1;
    s_.interval.frames += frames;
    s_.window.windowFrames += frames;
    s_.lastFramesNanos = now;
    if (silent) {
        s_.interval.silentFrames += frames;
        s_.silentRunFrames += frames;
        if (!s_.silentWarned && s_.silentRunFrames >= SILENT_INPUT_WARN_FRAMES) {
            s_.silentWarned = true;
            return true;
        }
        return false;
    }
    // Only a conversion with a non-zero sample ends the run and re-arms the warning.
    s_.silentRunFrames = 0;
    s_.silentWarned = false;
    return false;
}

void IOStats::recordDropped(std::int64_t frames, bool settling) {
    if (frames <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.droppedFrames += frames;
    s_.window.windowDropped += frames;
    if (settling) s_.window.windowDroppedSettling += frames;
}

void IOStats::recordEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.callbacks += 1;
    s_.interval.emptyCallbacks += 1;
}

void IOStats::recordFailed(Nanos now) {
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.callbacks += 1;
    s_.interval.convertErrors += 1;
    s_.lastFramesNanos = now;
}

void IOStats::recordConvertError() {
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.convertErrors += 1;
}

void IOStats::recordPadded(std::int64_t frames, bool settling) {
    std::lock_guard<std::mutex> guard(lock_);
    s_.interval.paddedFrames += frames;
    s_.window.windowPadded += frames;
    if (settling) s_.window.windowSettling += frames;
}

IOStats::Snapshot IOStats::takeInterval() {
    std::lock_guard<std::mutex> guard(lock_);
    const Snapshot taken = s_.interval;
    s_.interval = {};
    return taken;
}

IOStats::Window IOStats::takeWindow() {
    std::lock_guard<std::mutex> guard(lock_);
    const Window taken = s_.window;
    s_.window = {};
    return taken;
}

std::int64_t IOStats::silentRunFrames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return s_.silentRunFrames;
}

Nanos IOStats::lastFramesNanos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return s_.lastFramesNanos;
}

IOStats::State IOStats::state() const {
    std::lock_guard<std::mutex> guard(lock_);
    return s_;
}

}  // namespace kelvora
