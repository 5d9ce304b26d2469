// The watchdog, status and padding timers of the capture, on `control`.

#include "capture/SystemAudioCapture.h"

namespace kelvora {

void SystemAudioCapture::startTimers() {
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    const Nanos now = dispatch_->now();
    watchdog_ = dispatch_->makeTimer(control_, now + WATCHDOG_INTERVAL, WATCHDOG_INTERVAL, [weak] {
        if (auto self = weak.lock()) self->watchdogTick();
    });
    statusTimer_ = dispatch_->makeTimer(control_, now + STATUS_INTERVAL, STATUS_INTERVAL, [weak] {
        if (auto self = weak.lock()) self->statusTick();
    });
    paddingTimer_ =
        dispatch_->makeTimer(control_, now + PADDING_INTERVAL, PADDING_INTERVAL, [weak] {
            if (auto self = weak.lock()) self->paddingTick();
        });
}

void SystemAudioCapture::watchdogTick() {
    if (stopped_ || !ioConfirmed_ || pendingRebuild_) return;
    const Nanos last = stats_->lastFramesNanos();
    if (last == 0) return;
    const Nanos now = dispatch_->now();
    if (now > last && now - last > STALL_NANOS) scheduleRebuild("io_stalled");
}

void SystemAudioCapture::statusTick() {
    if (stopped_) return;
    const IOStats::Snapshot s = stats_->takeInterval();
    const std::int64_t silentRun = stats_->silentRunFrames();
    emit("status", {
                       {"callbacks", Field::integer(s.callbacks)},
                       {"emptyCallbacks", Field::integer(s.emptyCallbacks)},
                       {"frames", Field::integer(s.frames)},
                       {"silentFrames", Field::integer(s.silentFrames)},
                       {"paddedFrames", Field::integer(s.paddedFrames)},
                       {"convertErrors", Field::integer(s.convertErrors)},
                       {"droppedFrames", Field::integer(s.droppedFrames)},
                       {"silentForMs", Field::integer(silentRun * 1000 / 16000)},
                       {"rebuilds", Field::integer(rebuildCount_)},
                   });
}

void SystemAudioCapture::paddingTick() {
    if (stopped_) return;
    const IOStats::Window w = stats_->takeWindow();
    emit("padding", {
                        {"frames", Field::integer(w.windowFrames)},
                        {"paddedFrames", Field::integer(w.windowPadded)},
                        {"settlingFrames", Field::integer(w.windowSettling)},
                        {"droppedFrames", Field::integer(w.windowDropped)},
                        {"droppedSettlingFrames", Field::integer(w.windowDroppedSettling)},
                        {"sampleRate", Field::integer(truncatedRate(deliveredRate_))},
                    });
}

}  // namespace kelvora
