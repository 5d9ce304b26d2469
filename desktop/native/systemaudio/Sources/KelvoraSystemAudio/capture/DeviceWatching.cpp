// Watching the default output and the devices of the graph, and rebuilding it.

#include <algorithm>
#include <cmath>

#include "capture/SystemAudioCapture.h"
#include "platform/HALProperties.h"

namespace kelvora {

void SystemAudioCapture::watchDefaultOutput() {
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    auto listener = std::make_shared<const std::function<void()>>([weak] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        const auto current = defaultOutputDevice(*self->hw_);
        if (!current || *current != self->outputDeviceID_)
            self->scheduleRebuild("default_output_changed");
    });
    if (hw_->addPropertyListenerBlock(kAudioObjectSystemObject,
                                      PropertyAddress{sel::defaultOutputDevice, scope::global, 0},
                                      control_, listener) == noErr) {
        defaultOutputListener_ = std::move(listener);
    }
}

void SystemAudioCapture::watchDevice(AudioObjectID output, AudioObjectID tap,
                                     AudioObjectID aggregate, AudioObjectID stream) {
    struct Row {
        AudioObjectID object;
        FourCC selector;
        const char* reason;
    };
    std::vector<Row> rows = {
        {output, sel::deviceIsAlive, "output_device_lost"},
        {output, sel::nominalSampleRate, "output_format_changed"},
        {aggregate, sel::nominalSampleRate, "aggregate_rate_changed"},
        {tap, sel::tapFormat, "tap_format_changed"},
    };
    if (stream != 0) rows.push_back({stream, sel::virtualFormat, "stream_format_changed"});

    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    for (const Row& row : rows) {
        const PropertyAddress address{row.selector, scope::global, 0};
        auto listener = std::make_shared<const std::function<void()>>(
            [weak, output, selector = row.selector, object = row.object, tap,
             reason = std::string(row.reason)] {
                auto self = weak.lock();
                if (!self || self->stopped_ || output != self->outputDeviceID_) return;
                if (self->deviceChanged(selector, object, output, tap))
                    self->scheduleRebuild(reason);
            });
        graph_.watch(row.object, address, std::move(listener));
    }
}

bool SystemAudioCapture::deviceChanged(FourCC selector, AudioObjectID object, AudioObjectID output,
                                       AudioObjectID tap) {
    const PropertyAddress address{selector, scope::global, 0};
    if (selector == sel::virtualFormat) {
        const auto format = halprop::streamDescription(*hw_, object, address);
        return !format || !sameStreamDescription(*format, tapStreamFormat_);
    }
    if (selector == sel::nominalSampleRate) {
        const double rate = nominalRate(*hw_, object).value_or(0);
        // != is true for a NaN on either side.
        return object == output ? rate != outputSampleRate_ : rate != aggregateRate_;
    }
    if (selector == sel::deviceIsAlive) {
        const auto alive = halprop::scalar<std::uint32_t>(*hw_, output, address);
        return !alive || *alive == 0;
    }
    const auto format =
        halprop::streamDescription(*hw_, tap, PropertyAddress{sel::tapFormat, scope::global, 0});
    return !format || !sameStreamDescription(*format, tapFormat_);
}

void SystemAudioCapture::scheduleRebuild(const std::string& reason) {
    if (stopped_) return;
    if (pendingRebuild_) pendingRebuild_->cancel();
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    pendingRebuild_ =
        control_->asyncAfter(dispatch_->now() + REBUILD_DEBOUNCE_NANOS, [weak, reason] {
            if (auto self = weak.lock()) {
                self->pendingRebuild_.reset();
                self->rebuild(reason);
            }
        });
}

void SystemAudioCapture::rebuild(const std::string& reason) {
    if (stopped_) return;
    const Nanos now = dispatch_->now();
    std::erase_if(rebuildTimes_, [now](Nanos t) { return !(now - t < REBUILD_WINDOW_NANOS); });
    rebuildTimes_.push_back(now);
    if (rebuildTimes_.size() >= REBUILD_LOOP_LIMIT) {
        teardown();
        fail("rebuild_loop", "System audio tap rebuilt " + std::to_string(rebuildTimes_.size()) +
                                 " times in a minute (last: " + reason + ").");
        return;
    }
    ++rebuildCount_;
    // The next graph does not wait for the I/O callback of this one, which a reader that
    // has stopped reading may hold up: `control` keeps serving the timers meanwhile.
    graph_.retire();
    rebuildReason_ = reason;
    buildOrFail();
}

}  // namespace kelvora
