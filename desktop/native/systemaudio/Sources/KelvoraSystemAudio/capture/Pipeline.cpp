#include "capture/Pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/Events.h"

namespace kelvora {

namespace {

constexpr std::uint32_t kOutputSlackFrames = 32;

const AudioBuffer* buffersOf(const AudioBufferList* list) {
    return list->buffers;
}

}  // namespace

Pipeline::Pipeline(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
                   std::int64_t tapBufferStart, std::int64_t tapBufferCount,
                   std::shared_ptr<Timeline> timeline, const std::vector<double>& corroboratedRates,
                   Clock clock, OnRateVerdict onRateVerdict, MakeConverter makeConverter,
                   OnFirstFrames onFirstFrames, OnSilentInput onSilentInput)
    : inputFormat_(inputFormat),
      rate_(inputFormat.sampleRate()),
      rateMeter_(inputFormat.sampleRate(), corroboratedRates),
      onRateVerdict_(std::move(onRateVerdict)),
      makeConverter_(makeConverter ? std::move(makeConverter) : MakeConverter(&converter)),
      outputFormat_(outputFormat),
      converterFormat_(inputFormat),
      converter_(makeChecked(inputFormat)),
      tapBufferStart_(tapBufferStart),
      tapBufferCount_(tapBufferCount),
      timeline_(std::move(timeline)),
      onFirstFrames_(std::move(onFirstFrames)),
      onSilentInput_(std::move(onSilentInput)),
      clock_(std::move(clock)) {
    Buffers b = buffers(inputFormat_, outputFormat_, INITIAL_CAPACITY);
    inBuffer_ = std::move(b.input);
    outBuffer_ = std::move(b.output);
}

std::unique_ptr<AudioConverter> Pipeline::converter(const AudioFormat& from,
                                                    const AudioFormat& to) {
    // The converter always mixes every channel down to the one output channel.
    std::unique_ptr<AudioConverter> made = makeAudioConverter(from, to);
    if (!made) {
        throw CaptureFailure("converter_failed", "Could not build an audio converter from " +
                                                     from.description() + " to 16 kHz mono s16le.");
    }
    return made;
}

std::unique_ptr<AudioConverter> Pipeline::makeChecked(const AudioFormat& from) const {
    std::unique_ptr<AudioConverter> made = makeConverter_(from, outputFormat_);
    // A maker that gives nothing fails like the default one.
    if (!made) {
        throw CaptureFailure("converter_failed", "Could not build an audio converter from " +
                                                     from.description() + " to 16 kHz mono s16le.");
    }
    return made;
}

Pipeline::Buffers Pipeline::buffers(const AudioFormat& input, const AudioFormat& output,
                                    std::uint64_t capacity) {
    const CaptureFailure failure("converter_failed", "Could not allocate audio buffers.");
    if (capacity == 0 || capacity > 0xFFFFFFFFull) throw failure;
    Buffers b;
    b.input = PCMBuffer::make(input, static_cast<std::uint32_t>(capacity));
    if (!b.input) throw failure;
    const double scaled =
        static_cast<double>(capacity) * (output.sampleRate() / input.sampleRate());
    // A ratio that does not give a buffer size (no finite rate) cannot be served.
    if (!std::isfinite(scaled) || scaled < 0 || scaled + kOutputSlackFrames > 0xFFFFFFFFu)
        throw failure;
    const auto outCapacity = static_cast<std::uint32_t>(scaled) + kOutputSlackFrames;
    b.output = PCMBuffer::make(output, outCapacity);
    if (!b.output) throw failure;
    return b;
}

void Pipeline::adopt(bool interleaved, double rate) {
    // Always from the tap's own description, never from the one adopted last.
    AudioStreamBasicDescription d = inputFormat_.streamDescription();
    const std::uint32_t bytesPerSample = d.bitsPerChannel / 8;
    if (interleaved) {
        d.bytesPerFrame = bytesPerSample * d.channelsPerFrame;
        d.formatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    } else {
        d.bytesPerFrame = bytesPerSample;
        d.formatFlags |= kAudioFormatFlagIsNonInterleaved;
    }
    d.bytesPerPacket = d.bytesPerFrame * std::max(d.framesPerPacket, 1u);
    d.sampleRate = rate;
    const std::optional<AudioFormat> format = AudioFormat::make(d);
    if (!format)
        throw CaptureFailure("converter_failed", "The tap's buffers arrive in an unusable layout.");
    std::unique_ptr<AudioConverter> newConverter = makeChecked(*format);
    Buffers b = buffers(*format, outputFormat_, inBuffer_->frameCapacity());
    // Nothing has changed up to here.
    inBuffer_ = std::move(b.input);
    outBuffer_ = std::move(b.output);
    converter_ = std::move(newConverter);
    converterFormat_ = *format;
    rate_ = rate;
}

bool Pipeline::settling(Nanos now) const {
    return !firstFramesNanos_ || now < *firstFramesNanos_ ||
           now - *firstFramesNanos_ < SETTLING_NANOS;
}

void Pipeline::copyInput(const AudioBufferList* list, std::int64_t start, std::int64_t count,
                         std::uint64_t byteCount) {
    const AudioBuffer* source = buffersOf(list) + start;
    const std::uint32_t targets = inBuffer_->bufferCount();
    for (std::uint32_t i = 0; i < targets; ++i) {
        auto* target = static_cast<std::uint8_t*>(inBuffer_->data(i));
        std::uint64_t copied = 0;
        if (static_cast<std::int64_t>(i) < count && source[i].data != nullptr) {
            copied = std::min<std::uint64_t>(source[i].dataByteSize, byteCount);
            std::memcpy(target, source[i].data, copied);
        }
        // What this callback did not supply is silence, never the previous callback's audio.
        if (copied < byteCount) std::memset(target + copied, 0, byteCount - copied);
    }
}

void Pipeline::process(const AudioBufferList* list, PCMOutput& sink, IOStats& stats,
                       const AudioTimeStamp* inputTime) {
    const std::optional<Delivery> delivery = receive(list, stats);
    if (!delivery) return;
    const Nanos now = clock_();
    const bool sampleTimeValid =
        inputTime != nullptr && (inputTime->flags & kAudioTimeStampSampleTimeValid) != 0;
    observeRate(delivery->frames, now,
                sampleTimeValid ? std::optional<double>(inputTime->sampleTime) : std::nullopt,
                stats);

    TimedSink out(sink, *timeline_);
    const Nanos bufferNanos = bufferDurationNanos(delivery->frames, rate_);
    const Nanos lostNanos = bufferDurationNanos(
        static_cast<std::uint32_t>(std::llround(rateMeter_.lastSkipped)), rate_);
    const std::int64_t pad = timeline_->silenceBefore(bufferNanos, now, lostNanos);
    if (pad > 0) {
        out.writeSilence(pad);
        stats.recordPadded(pad, settling(now));
    }
    if (!sawFrames_) {
        sawFrames_ = true;
        firstFramesNanos_ = now;
        if (onFirstFrames_) onFirstFrames_(pad * 1000 / 16000, delivery->layout);
    }
    convertAndWrite(list, *delivery, out, stats, now);
}

std::optional<Pipeline::Delivery> Pipeline::receive(const AudioBufferList* list, IOStats& stats) {
    const std::int64_t channels = inputFormat_.channelCount();
    const std::int64_t bytesPerSample = inputFormat_.streamDescription().bitsPerChannel / 8;
    Delivery d;
    d.layout = tapLayout(list, channels, bytesPerSample,
                         {tapBufferStart_, inputFormat_.isInterleaved() || channels == 1});
    d.start = d.layout ? d.layout->start : tapBufferStart_;
    d.count = d.layout ? d.layout->bufferCount : tapBufferCount_;

    const std::int64_t listed = list != nullptr ? list->numberBuffers : 0;
    if (d.start < 0 || d.count < 0 || d.start >= listed || d.count > listed - d.start) {
        stats.recordEmpty();
        return std::nullopt;
    }
    const AudioBuffer& first = buffersOf(list)[d.start];
    if (first.data == nullptr || first.dataByteSize == 0) {
        stats.recordEmpty();
        return std::nullopt;
    }

    // The tap switched between interleaved and planar delivery.
    if (d.layout && channels >= 2 && converterFormat_.isInterleaved() != d.layout->interleaved) {
        try {
            adopt(d.layout->interleaved, rate_);
        } catch (const CaptureFailure&) {
            stats.recordFailed(clock_());
            return std::nullopt;
        }
    }

    d.bytesPerFrame = std::max(converterFormat_.bytesPerFrame(), 1u);
    d.frames = d.layout ? d.layout->frames : first.dataByteSize / d.bytesPerFrame;
    if (d.frames == 0) {
        stats.recordEmpty();
        return std::nullopt;
    }

    if (inBuffer_->frameCapacity() < d.frames) {
        try {
            Buffers b = buffers(converterFormat_, outputFormat_, 2ull * d.frames);
            inBuffer_ = std::move(b.input);
            outBuffer_ = std::move(b.output);
        } catch (const CaptureFailure&) {
            // Counted just below.
        }
        if (inBuffer_->frameCapacity() < d.frames) {
            stats.recordFailed(clock_());
            return std::nullopt;
        }
    }
    return d;
}

void Pipeline::observeRate(std::uint32_t frames, Nanos now, std::optional<double> sampleTime,
                           IOStats& stats) {
    const std::optional<RateVerdict> verdict = rateMeter_.observe(frames, now, sampleTime);
    if (!verdict) return;
    if (verdict->kind == RateVerdict::Kind::differs) {
        try {
            adopt(converterFormat_.isInterleaved(), verdict->rate);
        } catch (const CaptureFailure&) {
            // The meter repeats the verdict at its next closed window.
            stats.recordConvertError();
            return;
        }
        rateMeter_.adopted(verdict->rate);
    }
    if (onRateVerdict_) onRateVerdict_(*verdict);
}

void Pipeline::convertAndWrite(const AudioBufferList* list, const Delivery& d, TimedSink& out,
                               IOStats& stats, Nanos now) {
    inBuffer_->setFrameLength(d.frames);
    const std::uint64_t byteCount = static_cast<std::uint64_t>(d.frames) * d.bytesPerFrame;
    copyInput(list, d.start, d.count, byteCount);

    outBuffer_->setFrameLength(0);
    bool given = false;
    const PCMBuffer* input = inBuffer_.get();
    auto block = [&given, input](InputStatus& status) -> const PCMBuffer* {
        if (given) {
            status = InputStatus::noDataNow;
            return nullptr;
        }
        given = true;
        status = InputStatus::haveData;
        return input;
    };
    const ConvertResult result = converter_->convert(*outBuffer_, block);
    const std::int16_t* samples = outBuffer_->int16ChannelData();
    if (result.error != nullptr || samples == nullptr) {
        stats.recordFailed(clock_());
        return;
    }

    const std::int64_t n = outBuffer_->frameLength();
    const bool silent = std::all_of(samples, samples + n, [](std::int16_t s) { return s == 0; });

    const std::int64_t drop = timeline_->excess(n, now);
    stats.recordDropped(drop, settling(now));

    const std::int64_t keep = n - drop;
    if (keep >= 1) out.write({samples + drop, static_cast<std::size_t>(keep)});

    if (stats.recordFrames(keep, silent, clock_())) {
        if (onSilentInput_) {
            onSilentInput_();
        } else {
            emitSilentInput();
        }
    }
}

void Pipeline::emitSilentInput() {
    emit("warning",
         {{"code", Field::string("silent_input")},
          {"message", Field::string("System audio has been digital silence for 60s (nothing "
                                    "playing, or the tap is muted).")}});
}

}  // namespace kelvora
