// Building one generation of the device graph: process tap, private aggregate device
// clocked by the default output, I/O callback feeding a fresh pipeline.

#include <cstring>

#include "capture/SystemAudioCapture.h"

namespace kelvora {

namespace {

constexpr const char* kTapName = "KelvoraSystemAudioTap";
constexpr const char* kAggregateName = "KelvoraSystemAudioAggregate";

std::string statusText(OSStatus status) {
    return std::to_string(status);
}

[[noreturn]] void failWith(const char* code, std::string message) {
    throw CaptureFailure(code, std::move(message));
}

}  // namespace

std::optional<AudioObjectID> SystemAudioCapture::defaultOutputDevice() {
    AudioObjectID id = 0;
    std::uint32_t size = sizeof id;
    const OSStatus st = hw_->getPropertyData(
        kAudioObjectSystemObject, PropertyAddress{sel::defaultOutputDevice, scope::global, 0},
        &size, &id);
    if (st != noErr || id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> SystemAudioCapture::deviceUID(AudioObjectID device) {
    StringRef ref = nullptr;
    std::uint32_t size = sizeof ref;
    const OSStatus st = hw_->getPropertyData(
        device, PropertyAddress{sel::deviceUID, scope::global, 0}, &size, &ref);
    if (st != noErr || ref == nullptr) return std::nullopt;
    std::string text = ref->text;
    hw_->releaseString(ref);
    return text;
}

std::optional<double> SystemAudioCapture::nominalRate(AudioObjectID device) {
    double rate = 0;
    std::uint32_t size = sizeof rate;
    const OSStatus st = hw_->getPropertyData(
        device, PropertyAddress{sel::nominalSampleRate, scope::global, 0}, &size, &rate);
    if (st != noErr) return std::nullopt;
    return rate;
}

std::optional<SystemAudioCapture::TapStream> SystemAudioCapture::readTapStream(
    AudioObjectID aggregate) {
    const PropertyAddress streams{sel::streams, scope::input, 0};
    std::uint32_t size = 0;
    if (hw_->getPropertyDataSize(aggregate, streams, &size) != noErr || size == 0)
        return std::nullopt;
    std::vector<AudioObjectID> ids(size / 4, 0);
    if (ids.empty()) return std::nullopt;
    std::uint32_t ioSize = static_cast<std::uint32_t>(ids.size() * 4);
    if (hw_->getPropertyData(aggregate, streams, &ioSize, ids.data()) != noErr) return std::nullopt;
    const AudioObjectID stream = ids.back();
    AudioStreamBasicDescription format{};
    std::uint32_t fmtSize = sizeof format;
    if (hw_->getPropertyData(stream, PropertyAddress{sel::virtualFormat, scope::global, 0},
                             &fmtSize, &format) != noErr) {
        return std::nullopt;
    }
    return TapStream{stream, format};
}

std::uint32_t SystemAudioCapture::inputBufferCount(AudioObjectID device) {
    const PropertyAddress config{sel::streamConfiguration, scope::input, 0};
    std::uint32_t size = 0;
    if (hw_->getPropertyDataSize(device, config, &size) != noErr || size == 0) return 0;
    // Room for at least the count word, aligned for a buffer list.
    std::vector<std::max_align_t> storage(
        (std::max<std::uint32_t>(size, 4) + sizeof(std::max_align_t) - 1) /
        sizeof(std::max_align_t));
    std::uint32_t ioSize = size;
    if (hw_->getPropertyData(device, config, &ioSize, storage.data()) != noErr) return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, storage.data(), sizeof count);
    return count;
}

OSStatus SystemAudioCapture::restrictStreamUsage(AudioObjectID aggregate, IOProcID proc) {
    for (const FourCC scope : {scope::input, scope::output}) {
        std::uint32_t size = 0;
        const std::uint32_t n =
            hw_->getPropertyDataSize(aggregate, PropertyAddress{sel::streams, scope, 0}, &size) ==
                    noErr
                ? size / 4
                : 0;
        if (n == 0) continue;
        // The proc ID (8 bytes), the stream count, then one on/off flag per stream.
        std::vector<unsigned char> record(12 + 4 * static_cast<std::size_t>(n), 0);
        std::memcpy(record.data(), &proc, 8);
        std::memcpy(record.data() + 8, &n, 4);
        if (scope == scope::input) {
            const std::uint32_t on = 1;
            std::memcpy(record.data() + 12 + 4 * static_cast<std::size_t>(n - 1), &on, 4);
        }
        const OSStatus st =
            hw_->setPropertyData(aggregate, PropertyAddress{sel::ioProcStreamUsage, scope, 0},
                                 static_cast<std::uint32_t>(record.size()), record.data());
        if (st != noErr) return st;
    }
    return noErr;
}

void SystemAudioCapture::build() {
    // 1.
    const std::int64_t g = ++generation_;
    ioConfirmed_ = false;

    // 2-3. The output device that clocks the graph.
    const auto output = defaultOutputDevice();
    const auto uid = output ? deviceUID(*output) : std::nullopt;
    if (!output || !uid)
        failWith("no_output_device",
                 "There is no default output device to clock the system-audio tap.");
    outputDeviceID_ = *output;
    outputSampleRate_ = nominalRate(*output).value_or(0);

    // 4. The process tap.
    TapDescription tap;
    tap.uuid = newUUID();
    tap.name = kTapName;
    tap.isPrivate = true;
    tap.muteBehavior = 0;
    AudioObjectID tapID = 0;
    OSStatus st = hw_->createProcessTap(tap, &tapID);
    if (st == noErr && tapID != 0) {
        tapID_ = tapID;
    } else if (st == status::permissionWho || st == status::permissionNope) {
        failWith("tcc_denied", "System audio tap was refused (status " + statusText(st) +
                                   "); grant System Audio Recording in Privacy & Security.");
    } else {
        failWith("tap_create_failed",
                 "AudioHardwareCreateProcessTap failed with status " + statusText(st) + ".");
    }

    // 5. The private aggregate device around it.
    AggregateDescription agg;
    agg.name = kAggregateName;
    agg.uid = newUUID();
    agg.master = *uid;
    agg.isPrivate = true;
    agg.stacked = false;
    agg.tapAutoStart = false;
    agg.subdevices = {AggregateDescription::SubDevice{*uid}};
    agg.taps = {AggregateDescription::Tap{true, tap.uuid}};
    AudioObjectID aggregateID = 0;
    st = hw_->createAggregateDevice(agg, &aggregateID);
    if (st != noErr || aggregateID == 0) {
        failWith("aggregate_create_failed",
                 "AudioHardwareCreateAggregateDevice failed with status " + statusText(st) + ".");
    }
    aggregateID_ = aggregateID;

    // 6. The tap's format.
    AudioStreamBasicDescription tapFormat{};
    std::uint32_t size = sizeof tapFormat;
    if (hw_->getPropertyData(tapID_, PropertyAddress{sel::tapFormat, scope::global, 0}, &size,
                             &tapFormat) != noErr) {
        failWith("format_unavailable", "Could not read the process tap's stream format.");
    }
    tapFormat_ = tapFormat;

    // 7-8. The tap's stream in the aggregate device, and the aggregate's rate.
    const auto stream = readTapStream(aggregateID_);
    tapStreamID_ = stream ? stream->id : 0;
    tapStreamFormat_ = stream ? stream->format : AudioStreamBasicDescription{};
    aggregateRate_ = nominalRate(aggregateID_).value_or(0);

    // 9. The rate the tap delivers at.
    const std::optional<double> streamRate =
        stream ? std::optional<double>(stream->format.sampleRate) : std::nullopt;
    const auto rate =
        deliveredSampleRate(streamRate, aggregateRate_, outputSampleRate_, tapFormat_.sampleRate);
    const auto source =
        deliveredRateSource(streamRate, aggregateRate_, outputSampleRate_, tapFormat_.sampleRate);
    if (!rate || !source)
        failWith("format_unavailable", "Could not tell the rate the system-audio tap delivers at.");
    deliveredRate_ = *rate;

    // 10. The rate candidates reported with "started" and "rebuilt".
    const auto usableInt = [](std::optional<double> r) -> std::int64_t {
        const auto u = r ? usableSampleRate(*r) : std::nullopt;
        return u ? truncatedRate(*u) : 0;
    };
    const FieldList candidates = {
        {"rateSource", Field::string(std::string(rateSourceName(*source)))},
        {"streamRate", Field::integer(usableInt(streamRate))},
        {"aggregateRate", Field::integer(usableInt(aggregateRate_))},
        {"outputRate", Field::integer(usableInt(outputSampleRate_))},
    };

    // 11. The format of the tap's buffers.
    AudioStreamBasicDescription bufferFormat = tapFormat_;
    if (stream && stream->format.formatID == tapFormat_.formatID &&
        stream->format.channelsPerFrame != 0 && stream->format.bytesPerFrame != 0) {
        bufferFormat = stream->format;
    }
    bufferFormat.sampleRate = deliveredRate_;
    const auto inputFormat = AudioFormat::make(bufferFormat);
    if (!inputFormat)
        failWith("format_unavailable", "The system-audio tap's delivered format is not usable.");

    // 12. The tap's buffers are the last `needed` ones of the aggregate's input.
    const std::uint32_t needed = inputFormat->isInterleaved() ? 1 : inputFormat->channelCount();
    const std::uint32_t count = inputBufferCount(aggregateID_);
    if (count < needed) {
        failWith("tap_stream_missing", "The aggregate device exposes " + std::to_string(count) +
                                           " input buffer(s); the tap needs " +
                                           std::to_string(needed) + ".");
    }
    const std::int64_t tapBufferStart = static_cast<std::int64_t>(count) - needed;

    // 13. A fresh pipeline; its callbacks hop to `control` tagged with this generation.
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    std::shared_ptr<Queue> control = control_;
    const std::optional<std::string> reason = rebuildReason_;
    const AudioFormat format = *inputFormat;
    auto onRateVerdict = [weak, control, g, candidates](const RateVerdict& verdict) {
        if (weak.expired()) return;
        control->async([weak, g, verdict, candidates] {
            if (auto self = weak.lock()) self->rateMeasured(g, verdict, candidates);
        });
    };
    auto onFirstFrames = [weak, control, g, candidates, reason, tapBufferStart, format](
                             std::int64_t gapMs, std::optional<TapLayout> layout) {
        if (weak.expired()) return;
        control->async([weak, g, candidates, reason, tapBufferStart, format, gapMs, layout] {
            if (auto self = weak.lock()) {
                self->confirmIO(g, reason, gapMs, layout ? layout->start : tapBufferStart, layout,
                                format, candidates);
            }
        });
    };
    Dispatch* dispatch = dispatch_.get();
    auto pipeline = std::make_shared<Pipeline>(
        *inputFormat, outputFormat_, tapBufferStart, static_cast<std::int64_t>(needed), timeline_,
        std::vector<double>{outputSampleRate_, aggregateRate_},
        [dispatch] { return dispatch->now(); }, std::move(onRateVerdict),
        options_.makeConverter ? options_.makeConverter
                               : Pipeline::MakeConverter(&Pipeline::converter),
        std::move(onFirstFrames));

    // 14. The I/O callback: the pipeline of this generation, the sink and the statistics.
    IOBlock block = [pipeline, sink = sink_, stats = stats_](
                        Nanos, const AudioBufferList* input, const AudioTimeStamp*,
                        AudioBufferList*,
                        const AudioTimeStamp*) { pipeline->process(input, *sink, *stats); };
    IOProcID proc = 0;
    st = hw_->createIOProcIDWithBlock(&proc, aggregateID_, io_, std::move(block));
    if (st != noErr || proc == 0) {
        failWith("ioproc_failed",
                 "AudioDeviceCreateIOProcIDWithBlock failed with status " + statusText(st) + ".");
    }
    deviceProcID_ = proc;

    // 15. Only the tap's stream feeds the callback.
    st = restrictStreamUsage(aggregateID_, proc);
    if (st != noErr) {
        emit("warning",
             {{"code", Field::string("stream_usage_unset")},
              {"message",
               Field::string("Could not limit the aggregate to the tap's stream (status " +
                             statusText(st) + ").")}});
    }

    // 16.
    st = hw_->deviceStart(aggregateID_, proc);
    if (st != noErr)
        failWith("device_start_failed",
                 "AudioDeviceStart failed with status " + statusText(st) + ".");

    // 17-18.
    watchDevice(outputDeviceID_, tapID_, aggregateID_, tapStreamID_);
    control_->asyncAfter(dispatch_->now() + STARTUP_DEADLINE_NANOS, [weak, g] {
        if (auto self = weak.lock()) self->startupDeadline(g);
    });
}

}  // namespace kelvora
