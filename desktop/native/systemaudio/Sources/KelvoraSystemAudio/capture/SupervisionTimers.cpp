// The watchdog, status and padding timers of the capture, on `control`.

#include "capture/SystemAudioCapture.h"

#include <algorithm>
#include <cstring>
#include <string>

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
    if (stopped_) return;
    reportOutputCut();
    if (!ioConfirmed_ || pendingRebuild_) return;
    const Nanos last = stats_->lastFramesNanos();
    if (last == 0) return;
    // A write waiting for a slow reader holds up the I/O callback; that is not the device.
    const PCMOutput::ReaderWait wait = sink_->readerWait();
    if (wait.waitingSince != 0) return;
    const Nanos quietSince = std::max(last, wait.lastWaitEnded);
    const Nanos now = dispatch_->now();
    if (now > quietSince && now - quietSince > STALL_NANOS) scheduleRebuild("io_stalled");
}

void SystemAudioCapture::reportOutputCut() {
    if (outputCutReported_) return;
    const int error = sink_->cutByError();
    if (error == 0) return;
    outputCutReported_ = true;
    emit("warning", {{"code", Field::string("output_failed")},
                     {"message", Field::string("Standard output failed in the middle of a PCM "
                                               "chunk (" +
                                               std::string(std::strerror(error)) +
                                               "); the stream ends there.")}});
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
                       {"readerHeldMs", Field::integer(takeReaderHeldMillis())},
                   });
}

std::int64_t SystemAudioCapture::takeReaderHeldMillis() {
    const Nanos now = dispatch_->now();
    const Nanos total = sink_->readerWait().heldUntil(now);
    // Whole milliseconds of the running total, so no fraction is lost between two lines; a
    // wait still going is counted up to now, and only what comes after next time.
    const auto totalMillis = static_cast<std::int64_t>(total / NANOS_PER_MILLI);
    const std::int64_t held = std::max<std::int64_t>(totalMillis - readerHeldReportedMillis_, 0);
    readerHeldReportedMillis_ = std::max(totalMillis, readerHeldReportedMillis_);
    return held;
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
