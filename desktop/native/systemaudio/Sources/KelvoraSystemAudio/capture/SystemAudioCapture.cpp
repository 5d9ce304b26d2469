#include "capture/SystemAudioCapture.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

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

std::string newUUID() {
    static thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t r = engine();
        for (int k = 0; k < 8; ++k)
            b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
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
      launchedAt_(dispatch_->now()) {}

void SystemAudioCapture::start() {
    control_->sync([this] {
        launchedAt_ = dispatch_->now();
        buildOrFail();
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
    endProcess(*dispatch_, 1);
}

void SystemAudioCapture::buildOrFail() {
    try {
        build();
        return;
    } catch (const CaptureFailure& failure) {
        teardown();
        fail(failure.code, failure.message);
    } catch (const std::exception& e) {
        teardown();
        fail("internal", e.what());
    }
}

void SystemAudioCapture::teardown() {
    for (const auto& l : deviceListeners_) {
        hw_->removePropertyListenerBlock(l.object, l.address, control_, l.listener);
    }
    deviceListeners_.clear();
    if (deviceProcID_ && aggregateID_ != 0) {
        hw_->deviceStop(aggregateID_, *deviceProcID_);
        hw_->destroyIOProcID(aggregateID_, *deviceProcID_);
    }
    deviceProcID_.reset();
    // Wait for any I/O callback already queued or running before the device goes away.
    io_->sync([] {});
    if (aggregateID_ != 0) {
        hw_->destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    if (tapID_ != 0) {
        hw_->destroyProcessTap(tapID_);
        tapID_ = 0;
    }
}

}  // namespace kelvora
