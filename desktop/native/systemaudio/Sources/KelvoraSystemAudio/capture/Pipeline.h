#pragma once
// Turns the tap's audio, one I/O callback at a time, into the 16 kHz mono s16le stream: finds
// the tap's buffers, feeds the rate meter, pads gaps with silence and trims what runs ahead of
// the clock, converts, writes, and counts every outcome. One pipeline per build of the device
// graph; it runs only on the io queue and so has no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/AudioConverter.h"
#include "capture/AudioFormat.h"
#include "capture/AudioRate.h"
#include "capture/IOStats.h"
#include "capture/PCMBuffer.h"
#include "capture/PCMSink.h"
#include "capture/TapLayout.h"
#include "capture/TimedSink.h"
#include "capture/Timeline.h"
#include "core/Events.h"
#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"

namespace kelvora {

class Pipeline {
  public:
    using Clock = std::function<Nanos()>;
    // Called with every verdict that is acted on.
    using OnRateVerdict = std::function<void(const RateVerdict&)>;
    // Called once, at the first callback with frames: the silence written ahead of it in
    // milliseconds, and the layout found in it.
    using OnFirstFrames = std::function<void(std::int64_t gapMs, std::optional<TapLayout>)>;
    // Called when the output has been digital silence for a minute (once per silent run).
    // Without one the pipeline writes the "silent_input" warning itself.
    using OnSilentInput = std::function<void()>;
    // Makes a converter or throws CaptureFailure.
    using MakeConverter =
        std::function<std::unique_ptr<AudioConverter>(const AudioFormat&, const AudioFormat&)>;

    struct Buffers {
        std::unique_ptr<PCMBuffer> input;
        std::unique_ptr<PCMBuffer> output;
    };

    static constexpr std::uint32_t INITIAL_CAPACITY = 4096;
    static constexpr Nanos SETTLING_NANOS = 5 * NANOS_PER_SECOND;

    // Throws the CaptureFailure of `makeConverter` or of `buffers`. Without `makeConverter`,
    // Pipeline::converter is used.
    Pipeline(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
             std::int64_t tapBufferStart, std::int64_t tapBufferCount,
             std::shared_ptr<Timeline> timeline, const std::vector<double>& corroboratedRates,
             Clock clock, OnRateVerdict onRateVerdict, MakeConverter makeConverter,
             OnFirstFrames onFirstFrames, OnSilentInput onSilentInput = {});
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // One I/O callback. Never fails: every outcome is counted in `stats`. Allocates nothing
    // and takes only the sink's, the timeline's and the stats' locks, one at a time, unless
    // the format changes or a callback brings more frames than the input buffer holds.
    // `inputTime`: the device's time stamp of the input, whose sample time (when valid) lets
    // the rate meter tell lost audio from a slower clock.
    void process(const AudioBufferList* list, PCMOutput& sink, IOStats& stats,
                 const AudioTimeStamp* inputTime = nullptr);

    // The silence warning's line, as the pipeline writes it without an OnSilentInput.
    static void emitSilentInput();

    // The converter used when none is given; throws CaptureFailure "converter_failed".
    static std::unique_ptr<AudioConverter> converter(const AudioFormat& from,
                                                     const AudioFormat& to);
    // The converter's input buffer of `capacity` frames and an output buffer for what that
    // input converts to; throws CaptureFailure "converter_failed".
    static Buffers buffers(const AudioFormat& input, const AudioFormat& output,
                           std::uint64_t capacity);

    // Replaces format, converter and buffers for another interleaving or rate, all or
    // nothing: on CaptureFailure everything stays as it was.
    void adopt(bool interleaved, double rate);

    const AudioFormat& inputFormat() const { return inputFormat_; }
    const AudioFormat& outputFormat() const { return outputFormat_; }
    const AudioFormat& converterFormat() const { return converterFormat_; }
    const AudioConverter& currentConverter() const { return *converter_; }
    double rate() const { return rate_; }
    const RateMeter& rateMeter() const { return rateMeter_; }
    std::uint32_t inputCapacity() const { return inBuffer_->frameCapacity(); }
    std::uint32_t outputCapacity() const { return outBuffer_->frameCapacity(); }
    bool sawFrames() const { return sawFrames_; }
    std::optional<Nanos> firstFramesNanos() const { return firstFramesNanos_; }
    // While no frames were seen, or less than 5 s have passed since the first ones.
    bool settling(Nanos now) const;

  private:
    // Where this callback's tap buffers are and how many frames they carry.
    struct Delivery {
        std::optional<TapLayout> layout;
        std::int64_t start = 0;
        std::int64_t count = 0;
        std::uint32_t frames = 0;
        std::uint32_t bytesPerFrame = 1;
    };

    // Finds the tap's buffers, follows a change of layout and makes room; nothing (and the
    // outcome counted) when there is nothing to convert.
    std::optional<Delivery> receive(const AudioBufferList* list, IOStats& stats);
    // Feeds the rate meter; a "differs" verdict remakes the converter at the measured rate.
    void observeRate(std::uint32_t frames, Nanos now, std::optional<double> sampleTime,
                     IOStats& stats);
    void convertAndWrite(const AudioBufferList* list, const Delivery& d, TimedSink& out,
                         IOStats& stats, Nanos now);
    std::unique_ptr<AudioConverter> makeChecked(const AudioFormat& from) const;
    void copyInput(const AudioBufferList* list, std::int64_t start, std::int64_t count,
                   std::uint64_t byteCount);

    AudioFormat inputFormat_;
    double rate_;
    RateMeter rateMeter_;
    OnRateVerdict onRateVerdict_;
    MakeConverter makeConverter_;
    AudioFormat outputFormat_;
    AudioFormat converterFormat_;
    std::unique_ptr<AudioConverter> converter_;
    std::int64_t tapBufferStart_;
    std::int64_t tapBufferCount_;
    std::unique_ptr<PCMBuffer> inBuffer_;
    std::unique_ptr<PCMBuffer> outBuffer_;
    std::shared_ptr<Timeline> timeline_;
    bool sawFrames_ = false;
    std::optional<Nanos> firstFramesNanos_;
    OnFirstFrames onFirstFrames_;
    OnSilentInput onSilentInput_;
    Clock clock_;
};

}  // namespace kelvora
