#include "capture/SystemAudioCapture.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kelvora {

namespace {

AudioFormat makeOutputFormat() {
    auto f = AudioFormat::standard(CommonFormat::int16, 16000, 1, true);
    if (!f) std::abort();  // a programming error: this format always exists
    return *f;
}

}  // namespace

bool sameStreamDescription(const AudioStreamBasicDescription& a,
                           const AudioStreamBasicDescription& b) {
    return a.sampleRate == b.sampleRate && a.formatID == b.formatID &&
           a.formatFlags == b.formatFlags && a.bytesPerPacket == b.bytesPerPacket &&
           a.framesPerPacket == b.framesPerPacket && a.bytesPerFrame == b.bytesPerFrame &&
           a.channelsPerFrame == b.channelsPerFrame && a.bitsPerChannel == b.bitsPerChannel;
}

std::int64_t truncatedRate(double rate) {
    if (std::isnan(rate)) return 0;
    if (rate >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (rate <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rate);
}

std::int64_t roundedRate(double rate) {
    return truncatedRate(std::round(rate));
}

std::shared_ptr<SystemAudioCapture> SystemAudioCapture::make(
    std::shared_ptr<Dispatch> dispatch, std::shared_ptr<AudioHardware> hardware,
    std::shared_ptr<PCMOutput> sink, Options options) {
    return std::shared_ptr<SystemAudioCapture>(new SystemAudioCapture(
        std::move(dispatch), std::move(hardware), std::move(sink), std::move(options)));
}

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<Dispatch> dispatch,
                                       std::shared_ptr<AudioHardware> hardware,
                                       std::shared_ptr<PCMOutput> sink, Options options)
    : dispatch_(std::move(dispatch)),
      hw_(std::move(hardware)),
      options_(std::move(options)),
      sink_(std::move(sink)),
      stats_(std::make_shared<IOStats>()),
      timeline_(std::make_shared<Timeline>()),
      control_(dispatch_->makeQueue(options_.labelPrefix + ".systemaudio.control",
                                    QualityOfService::unspecified)),
      io_(dispatch_->makeQueue(options_.labelPrefix + ".systemaudio.io",
                               QualityOfService::userInteractive)),
      outputFormat_(makeOutputFormat()),
      graph_(hw_, control_, io_),
      launchedAt_(dispatch_->now()) {}

void SystemAudioCapture::start() {
    control_->sync([this] {
        launchedAt_ = dispatch_->now();
        if (!buildOrFail()) return;
        watchDefaultOutput();
        startTimers();
    });
}

void SystemAudioCapture::stop() {
    // Before waiting for `control`: a rebuild there may itself be draining `io`, where a
    // write waits for the reader.
    sink_->stopWithin(STOP_WRITE_GRACE);
    control_->sync([this] {
        if (stopped_) return;
        stopped_ = true;
        if (pendingRebuild_) {
            pendingRebuild_->cancel();
            pendingRebuild_.reset();
        }
        for (auto* t : {&watchdog_, &statusTimer_, &paddingTimer_}) {
            if (*t) (*t)->cancel();
        }
        if (defaultOutputListener_) {
            hw_->removePropertyListenerBlock(
                kAudioObjectSystemObject,
                PropertyAddress{sel::defaultOutputDevice, scope::global, 0}, control_,
                defaultOutputListener_);
            defaultOutputListener_.reset();
        }
        teardown();
        if (announcedStart_) emit("stopped");
    });
}

void SystemAudioCapture::fail(const std::string& code, const std::string& message) {
    emit("error", {{"code", Field::string(code)}, {"message", Field::string(message)}});
    // Nothing new starts from here; ticks and notices still queued find the flag.
    stopped_ = true;
    if (options_.onFatal) options_.onFatal(1);
}

bool SystemAudioCapture::buildOrFail() {
    try {
        build();
        return true;
    } catch (const CaptureFailure& failure) {
        teardown();
        fail(failure.code, failure.message);
    } catch (const std::exception& e) {
        teardown();
        fail("internal", e.what());
    }
    return false;
}

void SystemAudioCapture::teardown() {
    // The process ends after this (a stop or a failure): a write held up by a reader that
    // has stopped reading gets the grace, not the rest of time, so draining `io` ends.
    sink_->stopWithin(STOP_WRITE_GRACE);
    graph_.teardown();
}

}  // namespace kelvora
