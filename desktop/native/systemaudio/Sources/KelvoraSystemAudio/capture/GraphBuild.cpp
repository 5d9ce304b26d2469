// The controller's build of one generation of the device graph, step by step: the output
// device that clocks it, tap and aggregate device, formats and rates, the tap's buffers, a
// fresh pipeline behind the I/O callback, then the watchers and the start-up deadline.

#include "capture/SystemAudioCapture.h"

namespace kelvora {

void SystemAudioCapture::build() {
    const std::int64_t g = ++generation_;
    ioConfirmed_ = false;

    const std::string outputUID = requireOutputDevice();
    const std::string tapUUID = graph_.createTap();
    graph_.createAggregate(outputUID, tapUUID);
    tapFormat_ = graph_.readTapFormat();
    const std::optional<DeviceGraph::TapStream> stream = readStreamAndRates();
    const FieldList candidates = decideDeliveredRate(stream);
    const AudioFormat format = tapBufferFormat(stream);
    const std::uint32_t needed = format.isInterleaved() ? 1 : format.channelCount();
    const std::int64_t tapBufferStart = requireInputBuffers(needed);
    startIO(makePipeline(g, format, tapBufferStart, needed, candidates));
    watchDevice(outputDeviceID_, graph_.tap(), graph_.aggregate(), tapStreamID_);
    scheduleStartupDeadline(g);
}

// The default output device and its UID; it clocks the aggregate device.
std::string SystemAudioCapture::requireOutputDevice() {
    const auto output = defaultOutputDevice(*hw_);
    const auto uid = output ? deviceUID(*hw_, *output) : std::nullopt;
    if (!output || !uid) {
        throw CaptureFailure("no_output_device",
                             "There is no default output device to clock the system-audio tap.");
    }
    outputDeviceID_ = *output;
    outputSampleRate_ = nominalRate(*hw_, *output).value_or(0);
    return *uid;
}

// The tap's stream in the aggregate device, and the aggregate device's rate.
std::optional<DeviceGraph::TapStream> SystemAudioCapture::readStreamAndRates() {
    const auto stream = graph_.readTapStream();
    tapStreamID_ = stream ? stream->id : 0;
    tapStreamFormat_ = stream ? stream->format : AudioStreamBasicDescription{};
    aggregateRate_ = nominalRate(*hw_, graph_.aggregate()).value_or(0);
    return stream;
}

// The rate the tap delivers at, and the candidates reported with "started" and "rebuilt".
FieldList SystemAudioCapture::decideDeliveredRate(
    const std::optional<DeviceGraph::TapStream>& stream) {
    const std::optional<double> streamRate =
        stream ? std::optional<double>(stream->format.sampleRate) : std::nullopt;
    const auto rate =
        deliveredSampleRate(streamRate, aggregateRate_, outputSampleRate_, tapFormat_.sampleRate);
    const auto source =
        deliveredRateSource(streamRate, aggregateRate_, outputSampleRate_, tapFormat_.sampleRate);
    if (!rate || !source) {
        throw CaptureFailure("format_unavailable",
                             "Could not tell the rate the system-audio tap delivers at.");
    }
    deliveredRate_ = *rate;
    const auto usableInt = [](std::optional<double> r) -> std::int64_t {
        const auto u = r ? usableSampleRate(*r) : std::nullopt;
        return u ? truncatedRate(*u) : 0;
    };
    return {
        {"rateSource", Field::string(std::string(rateSourceName(*source)))},
        {"streamRate", Field::integer(usableInt(streamRate))},
        {"aggregateRate", Field::integer(usableInt(aggregateRate_))},
        {"outputRate", Field::integer(usableInt(outputSampleRate_))},
    };
}

// The stream's format when it describes the tap's audio, else the tap's own; at the
// delivered rate.
AudioFormat SystemAudioCapture::tapBufferFormat(
    const std::optional<DeviceGraph::TapStream>& stream) const {
    AudioStreamBasicDescription bufferFormat = tapFormat_;
    if (stream && stream->format.formatID == tapFormat_.formatID &&
        stream->format.channelsPerFrame != 0 && stream->format.bytesPerFrame != 0) {
        bufferFormat = stream->format;
    }
    bufferFormat.sampleRate = deliveredRate_;
    const auto format = AudioFormat::make(bufferFormat);
    if (!format) {
        throw CaptureFailure("format_unavailable",
                             "The system-audio tap's delivered format is not usable.");
    }
    return *format;
}

// The tap's buffers are the last `needed` ones of the aggregate's input; where they start.
std::int64_t SystemAudioCapture::requireInputBuffers(std::uint32_t needed) {
    const std::uint32_t count = graph_.inputBufferCount();
    if (count < needed) {
        throw CaptureFailure("tap_stream_missing",
                             "The aggregate device exposes " + std::to_string(count) +
                                 " input buffer(s); the tap needs " + std::to_string(needed) + ".");
    }
    return static_cast<std::int64_t>(count) - needed;
}

// A fresh pipeline whose callbacks hop to `control`, tagged with this generation.
std::shared_ptr<Pipeline> SystemAudioCapture::makePipeline(std::int64_t generation,
                                                           const AudioFormat& format,
                                                           std::int64_t tapBufferStart,
                                                           std::uint32_t needed,
                                                           const FieldList& candidates) {
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    std::shared_ptr<Queue> control = control_;
    const std::int64_t g = generation;
    const std::optional<std::string> reason = rebuildReason_;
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
    // The warning is written on `control`: standard error may be full, and `io` waits only
    // for standard output, which the watchdog knows to tell from a device that stalled.
    auto onSilentInput = [weak, control] {
        if (weak.expired()) return;
        control->async([weak] {
            auto self = weak.lock();
            if (self && !self->stopped_) Pipeline::emitSilentInput();
        });
    };
    Dispatch* dispatch = dispatch_.get();
    return std::make_shared<Pipeline>(
        format, outputFormat_, tapBufferStart, static_cast<std::int64_t>(needed), timeline_,
        std::vector<double>{outputSampleRate_, aggregateRate_},
        [dispatch] { return dispatch->now(); }, std::move(onRateVerdict),
        options_.makeConverter ? options_.makeConverter
                               : Pipeline::MakeConverter(&Pipeline::converter),
        std::move(onFirstFrames), std::move(onSilentInput));
}

// The I/O callback on `io` feeds the pipeline, the sink and the statistics; it holds the
// three strongly and the controller not at all. Then only the tap's stream, and go.
void SystemAudioCapture::startIO(std::shared_ptr<Pipeline> pipeline) {
    IOBlock block = [pipeline = std::move(pipeline), sink = sink_, stats = stats_](
                        Nanos, const AudioBufferList* input, const AudioTimeStamp* inputTime,
                        AudioBufferList*, const AudioTimeStamp*) {
        pipeline->process(input, *sink, *stats, inputTime);
    };
    graph_.createIOProc(std::move(block));
    const OSStatus st = graph_.restrictStreamUsage();
    if (st != noErr) {
        emit("warning",
             {{"code", Field::string("stream_usage_unset")},
              {"message",
               Field::string("Could not limit the aggregate to the tap's stream (status " +
                             std::to_string(st) + ").")}});
    }
    graph_.start();
}

}  // namespace kelvora
