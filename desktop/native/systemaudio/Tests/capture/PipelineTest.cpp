#include "capture/Pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "MemoryFile.h"
#include "support/AudioAnalysis.h"
#include "support/ChildProcess.h"

namespace kelvora {
namespace {

using test::SampleType;

using test::kStart;
using test::kTenMs;
using test::mono16k;

AudioFormat stereoFloat(double rate = 48000, bool interleaved = true) {
    return *AudioFormat::standard(CommonFormat::float32, rate, 2, interleaved);
}

// A converter whose output the test decides: `output` for every conversion (or, when empty,
// one output frame per three input frames, all of value 1), or an error. It records what it
// was given.
struct Script {
    std::vector<std::int16_t> output;
    bool fail = false;
    std::vector<std::uint32_t> pulledFrames;    // frames of every input buffer it was given
    std::vector<std::vector<float>> lastInput;  // float32 samples of each buffer last given
};

class ScriptedConverter final : public AudioConverter {
  public:
    ScriptedConverter(const AudioFormat& from, const AudioFormat& to,
                      std::shared_ptr<Script> script)
        : from_(from), to_(to), script_(std::move(script)) {}
    const AudioFormat& inputFormat() const override { return from_; }
    const AudioFormat& outputFormat() const override { return to_; }
    double delayFrames() const override { return 0; }
    ConvertResult convert(PCMBuffer& output, InputBlock input) override {
        output.setFrameLength(0);
        std::uint32_t pulled = 0;
        for (;;) {
            InputStatus status = InputStatus::noDataNow;
            const PCMBuffer* in = input(status);
            if (status != InputStatus::haveData) break;
            EXPECT_EQ(in->format(), from_);
            script_->pulledFrames.push_back(in->frameLength());
            if (from_.commonFormat() == CommonFormat::float32) {
                const std::size_t perBuffer =
                    in->frameLength() * from_.streamDescription().bytesPerFrame / sizeof(float);
                script_->lastInput.clear();
                for (std::uint32_t b = 0; b < in->bufferCount(); ++b) {
                    const auto* f = static_cast<const float*>(in->data(b));
                    script_->lastInput.emplace_back(f, f + perBuffer);
                }
            }
            pulled += in->frameLength();
        }
        if (script_->fail) return {ConvertStatus::error, "scripted failure"};
        std::vector<std::int16_t> out = script_->output;
        if (out.empty()) out.assign(pulled / 3, 1);
        const auto n = std::min<std::size_t>(out.size(), output.frameCapacity());
        std::copy_n(out.begin(), n, output.int16ChannelData());
        output.setFrameLength(static_cast<std::uint32_t>(n));
        return {ConvertStatus::inputRanDry, nullptr};
    }

  private:
    AudioFormat from_, to_;
    std::shared_ptr<Script> script_;
};

// Everything a pipeline works with, on a clock the test sets.
struct Rig {
    Nanos now = kStart;
    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    IOStats stats;
    test::MemoryFile file;
    PCMSink sink{file.fd()};
    std::vector<RateVerdict> verdicts;
    std::vector<std::pair<std::int64_t, std::optional<TapLayout>>> firstFrames;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Formats for which converters cannot be made.
    std::function<bool(const AudioFormat&)> refuse = [](const AudioFormat&) { return false; };

    Pipeline::MakeConverter scripted() {
        return [this](const AudioFormat& from, const AudioFormat& to) {
            if (refuse(from)) throw CaptureFailure("converter_failed", "refused");
            return std::unique_ptr<AudioConverter>(new ScriptedConverter(from, to, script));
        };
    }

    std::unique_ptr<Pipeline> make(const AudioFormat& input, std::int64_t start = 0,
                                   std::int64_t count = 1, std::vector<double> corroborated = {},
                                   Pipeline::MakeConverter makeConverter = {}) {
        return std::make_unique<Pipeline>(
            input, mono16k(), start, count, timeline, corroborated, [this] { return now; },
            [this](const RateVerdict& v) { verdicts.push_back(v); }, std::move(makeConverter),
            [this](std::int64_t gapMs, std::optional<TapLayout> layout) {
                firstFrames.emplace_back(gapMs, layout);
            });
    }

    test::PCMStream stream() const { return test::parsePCMStream(file.bytes()); }
};

// Stereo float32 callbacks of a continuous 997 Hz tone at `rate`.
class ToneSource {
  public:
    explicit ToneSource(double rate) : rate_(rate) {}
    const AudioBufferList* next(std::size_t frames, bool interleaved, std::uint32_t leading = 0) {
        const auto tone = test::sine(997, 0.5, rate_, frames, at_);
        at_ += frames;
        encoded_ = std::make_unique<test::EncodedAudio>(
            std::vector<std::vector<double>>{tone, tone}, SampleType::float32, interleaved);
        return encoded_->list(leading);
    }

  private:
    double rate_;
    std::size_t at_ = 0;
    std::unique_ptr<test::EncodedAudio> encoded_;
};

TEST(Pipeline, CallbacksWithNothingToConvertAreCountedEmpty) {
    std::vector<float> samples(960, 0.25f);
    struct Case {
        const char* name;
        std::vector<AudioBuffer> buffers;  // empty vector and `noList` for no list at all
        bool noList = false;
        std::int64_t tapBufferStart = 0;
    };
    const std::vector<Case> cases = {
        {"no list", {}, true},
        {"no buffers", {}},
        {"null data pointer", {{2, 3840, nullptr}}},
        {"zero bytes", {{2, 0, samples.data()}}},
        {"less than one frame", {{2, 4, samples.data()}}},
        {"fewer buffers than the tap needs", {{1, 1920, samples.data()}}, false, 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto pipeline = rig.make(stereoFloat(), c.tapBufferStart, 1, {}, rig.scripted());
        AudioBufferListStorage storage(static_cast<std::uint32_t>(c.buffers.size()));
        for (std::uint32_t i = 0; i < c.buffers.size(); ++i)
            storage[i] = c.buffers[i];
        pipeline->process(c.noList ? nullptr : storage.list(), rig.sink, rig.stats);
        IOStats::State s = rig.stats.state();
        EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 1, 0, 0, 0, 0, 0})) << c.name;
        EXPECT_EQ(s.lastFramesNanos, 0u) << c.name;
        EXPECT_EQ(rig.file.bytes(), "") << c.name;
        EXPECT_TRUE(rig.firstFrames.empty()) << c.name;
        EXPECT_EQ(rig.timeline->originNanos(), 0u) << c.name;
        EXPECT_TRUE(rig.script->pulledFrames.empty()) << c.name;
    }
}

TEST(Pipeline, EmptyCallbackAfterAPauseWritesNoPadding) {
    Rig rig;
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    const std::string before = rig.file.bytes();
    rig.now += 2 * NANOS_PER_SECOND;
    AudioBufferListStorage storage(1);
    storage[0] = AudioBuffer{2, 3840, nullptr};
    pipeline->process(storage.list(), rig.sink, rig.stats);
    EXPECT_EQ(rig.file.bytes(), before);
    EXPECT_EQ(rig.stats.state().interval.paddedFrames, 0);
    EXPECT_EQ(rig.stats.state().interval.callbacks, 2);
}

TEST(Pipeline, FirstFramesOfTheFirstPipelineWriteNoSilence) {
    Rig rig;
    rig.script->output = {5, -5, 7};
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);

    ASSERT_EQ(rig.firstFrames.size(), 1u);
    EXPECT_EQ(rig.firstFrames[0].first, 0);
    EXPECT_EQ(rig.firstFrames[0].second, (TapLayout{0, 1, true, 480}));
    EXPECT_EQ(rig.file.bytes(), std::string("\x06\x00\x00\x00\x05\x00\xfb\xff\x07\x00", 10));
    EXPECT_EQ(rig.timeline->originNanos(), kStart - kTenMs);
    EXPECT_EQ(rig.timeline->writtenFrames(), 3);
    EXPECT_EQ(rig.script->pulledFrames, std::vector<std::uint32_t>{480});
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(s.lastFramesNanos, kStart);
    EXPECT_TRUE(pipeline->sawFrames());
    EXPECT_EQ(pipeline->firstFramesNanos(), kStart);

    // Only once.
    rig.now += kTenMs;
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    EXPECT_EQ(rig.firstFrames.size(), 1u);
}

TEST(Pipeline, APauseIsPaddedWithSilenceBeforeTheAudio) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "after settling" : "while settling");
        Rig rig;
        auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
        ToneSource tone(48000);
        // In step with the clock: 160 output frames every 10 ms.
        const int steady = late ? 600 : 100;
        for (int i = 0; i < steady; ++i) {
            pipeline->process(tone.next(480, true), rig.sink, rig.stats);
            rig.now += kTenMs;
        }
        const std::size_t before = rig.stream().chunkBytes.size();
        rig.now += 2 * NANOS_PER_SECOND - kTenMs + kTenMs;
        pipeline->process(tone.next(480, true), rig.sink, rig.stats);

        const test::PCMStream stream = rig.stream();
        ASSERT_TRUE(stream.wellFormed);
        ASSERT_EQ(stream.chunkBytes.size(), before + 3);
        EXPECT_EQ(stream.chunkBytes[before], 32000u);
        EXPECT_EQ(stream.chunkBytes[before + 1], 32000u);
        EXPECT_EQ(stream.chunkBytes[before + 2], 320u);
        const IOStats::State s = rig.stats.state();
        EXPECT_EQ(s.interval.paddedFrames, 32000);
        EXPECT_EQ(s.window.windowPadded, 32000);
        EXPECT_EQ(s.window.windowSettling, late ? 0 : 32000);
        EXPECT_EQ(s.interval.callbacks, steady + 1);
        EXPECT_EQ(rig.timeline->writtenFrames(), 160 * (steady + 1) + 32000);
    }
}

TEST(Pipeline, ANewPipelineReportsTheGapItsSilenceCovered) {
    Rig rig;
    ToneSource tone(48000);
    {
        auto first = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
        for (int i = 0; i < 100; ++i) {
            first->process(tone.next(480, true), rig.sink, rig.stats);
            rig.now += kTenMs;
        }
    }
    // A rebuild took 500 ms; the next pipeline shares the timeline.
    rig.now += 500 * NANOS_PER_MILLI;
    auto second = rig.make(stereoFloat(), 1, 1, {}, rig.scripted());
    second->process(tone.next(480, true, 1), rig.sink, rig.stats);
    ASSERT_EQ(rig.firstFrames.size(), 2u);
    EXPECT_EQ(rig.firstFrames[1].first, 500);
    EXPECT_EQ(rig.firstFrames[1].second, (TapLayout{1, 1, true, 480}));
}

TEST(Pipeline, OutputRunningAheadLosesItsOldestFrames) {
    Rig rig;
    std::vector<std::int16_t> ramp(320);
    for (int i = 0; i < 320; ++i)
        ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i);
    rig.script->output = ramp;
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    const std::size_t before = rig.file.bytes().size();
    // 20 ms after the origin 320 frames are due; with 4100 written, 320 more would put the
    // stream 4100 frames ahead: the oldest 100 go.
    rig.timeline->addWritten(4100 - 320);
    rig.now += kTenMs;
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);

    const std::string bytes = rig.file.bytes().substr(before);
    const test::PCMStream stream = test::parsePCMStream(bytes);
    ASSERT_EQ(stream.chunkBytes, std::vector<std::uint32_t>{440});
    EXPECT_EQ(stream.samples, std::vector<std::int16_t>(ramp.begin() + 100, ramp.end()));
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval.droppedFrames, 100);
    EXPECT_EQ(s.window.windowDroppedSettling, 100);
    EXPECT_EQ(s.interval.frames, 320 + 220);
    EXPECT_EQ(rig.timeline->writtenFrames(), 4100 + 220);
}

TEST(Pipeline, SilentOnlyWhenEverySampleIsZero) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> output;
        std::int64_t silentFrames;
    };
    std::vector<std::int16_t> oneNonZero(320, 0);
    oneNonZero[319] = 1;
    const std::vector<Case> cases = {
        {"320 zeros", std::vector<std::int16_t>(320, 0), 320},
        {"319 zeros and a 1", oneNonZero, 0},
        {"a -1 first",
         [] {
             std::vector<std::int16_t> v(320, 0);
             v[0] = -1;
             return v;
         }(),
         0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.script->output = c.output;
        auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
        ToneSource tone(48000);
        pipeline->process(tone.next(960, true), rig.sink, rig.stats);
        EXPECT_EQ(rig.stats.state().interval.silentFrames, c.silentFrames) << c.name;
        EXPECT_EQ(rig.stats.state().silentRunFrames, c.silentFrames) << c.name;
    }
}

TEST(Pipeline, OneWarningPerMinuteOfDigitalSilence) {
    test::CapturedEvents events;
    Rig rig;
    rig.script->output.assign(160, 0);
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    auto run = [&](int callbacks) {
        for (int i = 0; i < callbacks; ++i) {
            pipeline->process(tone.next(480, true), rig.sink, rig.stats);
            rig.now += kTenMs;
        }
    };
    const std::string line =
        "{\"event\":\"warning\",\"code\":\"silent_input\",\"message\":\"System audio has been "
        "digital silence for 60s (nothing playing, or the tap is muted).\"}\n";
    run(5999);
    EXPECT_EQ(events.text(), "");
    run(1);  // 6000 callbacks of 160 frames: 960000
    EXPECT_EQ(events.text(), line);
    run(6000);
    EXPECT_EQ(events.text(), line) << "once per run";

    rig.script->output.assign(160, 0);
    rig.script->output[80] = 3;
    run(1);
    rig.script->output.assign(160, 0);
    run(5999);
    EXPECT_EQ(events.text(), line);
    run(1);
    EXPECT_EQ(events.text(), line + line) << "re-armed by one non-zero sample";
}

TEST(Pipeline, ALargeCallbackGrowsBothBuffersFirst) {
    Rig rig;
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    EXPECT_EQ(pipeline->inputCapacity(), 4096u);
    EXPECT_EQ(pipeline->outputCapacity(), 4096u / 3 + 32);
    ToneSource tone(48000);
    pipeline->process(tone.next(8192, true), rig.sink, rig.stats);
    EXPECT_EQ(pipeline->inputCapacity(), 16384u);
    EXPECT_EQ(pipeline->outputCapacity(), 16384u / 3 + 32);
    EXPECT_EQ(rig.script->pulledFrames, std::vector<std::uint32_t>{8192});
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 0, 8192 / 3, 0, 0, 0, 0}));

    // Smaller callbacks afterwards keep the larger buffers.
    rig.now += 170 * NANOS_PER_MILLI;
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    EXPECT_EQ(pipeline->inputCapacity(), 16384u);
}

TEST(Pipeline, ACallbackNoBufferCanHoldFails) {
    // The device claims almost 4 GB in its buffer: the input buffer cannot grow to it, and the
    // claimed bytes are never read.
    Rig rig;
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    std::vector<float> small(16);
    AudioBufferListStorage storage(1);
    storage[0] = AudioBuffer{2, 0xFFFFFFF8u, small.data()};
    pipeline->process(storage.list(), rig.sink, rig.stats);
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(s.lastFramesNanos, kStart);
    EXPECT_EQ(rig.file.bytes(), "");
    EXPECT_EQ(pipeline->inputCapacity(), 4096u);
}

TEST(Pipeline, ConversionErrorsAreFailedCallbacks) {
    Rig rig;
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    const std::string before = rig.file.bytes();
    rig.script->fail = true;
    rig.now += 2 * NANOS_PER_SECOND;
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval.callbacks, 2);
    EXPECT_EQ(s.interval.convertErrors, 1);
    EXPECT_EQ(s.lastFramesNanos, kStart + 2 * NANOS_PER_SECOND);
    // Only the padding of the gap was written before the conversion failed.
    const test::PCMStream added = test::parsePCMStream(rig.file.bytes().substr(before.size()));
    EXPECT_EQ(added.chunkBytes, (std::vector<std::uint32_t>{32000, 32000 - 2 * 160}));
}

TEST(Pipeline, InterleavedThatTurnsPlanarIsConvertedAfterTheChange) {
    // Real conversion: the tone goes on across the change with its level and frequency.
    Rig rig;
    auto pipeline = rig.make(stereoFloat());
    ToneSource tone(48000);
    for (int i = 0; i < 100; ++i) {
        pipeline->process(tone.next(480, true), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    EXPECT_TRUE(pipeline->converterFormat().isInterleaved());
    const std::size_t beforeSamples = rig.stream().samples.size();
    for (int i = 0; i < 100; ++i) {
        pipeline->process(tone.next(480, false), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    EXPECT_FALSE(pipeline->converterFormat().isInterleaved());
    EXPECT_EQ(pipeline->converterFormat().sampleRate(), 48000);
    EXPECT_EQ(pipeline->inputCapacity(), 4096u);
    EXPECT_TRUE(pipeline->inputFormat().isInterleaved()) << "the tap's own format is kept";
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval.callbacks, 200);
    EXPECT_EQ(s.interval.convertErrors, 0);

    // The new converter starts afresh, so measure the planar part after its delay.
    const test::PCMStream stream = rig.stream();
    ASSERT_GT(stream.samples.size(), beforeSamples + 1000);
    const auto planar =
        test::toUnit(std::span<const std::int16_t>(stream.samples).subspan(beforeSamples + 800));
    EXPECT_NEAR(test::dominantFrequency(planar, 16000), 997.0, 0.5);
    EXPECT_NEAR(test::decibels(test::fitTone(planar, 16000, 997).amplitude / 0.5), 0.0, 0.1);
}

TEST(Pipeline, ARelayoutThatCannotBeAppliedFailsTheCallback) {
    Rig rig;
    rig.refuse = [](const AudioFormat& f) { return !f.isInterleaved(); };
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    ToneSource tone(48000);
    pipeline->process(tone.next(480, true), rig.sink, rig.stats);
    const std::string before = rig.file.bytes();
    rig.now += 2 * NANOS_PER_SECOND;
    pipeline->process(tone.next(480, false), rig.sink, rig.stats);
    EXPECT_TRUE(pipeline->converterFormat().isInterleaved());
    const IOStats::State s = rig.stats.state();
    EXPECT_EQ(s.interval, (IOStats::Snapshot{2, 0, 160, 0, 0, 0, 1}));
    EXPECT_EQ(s.lastFramesNanos, kStart + 2 * NANOS_PER_SECOND);
    EXPECT_EQ(rig.file.bytes(), before) << "not even padding";
}

TEST(Pipeline, AMeasuredRateIsAdoptedAndReported) {
    Rig rig;
    // 441 frames every 10 ms while converting at 48000; 44100 is announced by another source.
    auto pipeline = rig.make(stereoFloat(48000, false), 0, 2, {44100}, rig.scripted());
    ToneSource tone(44100);
    for (int i = 0; i <= 100; ++i) {
        pipeline->process(tone.next(441, false), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    ASSERT_EQ(rig.verdicts.size(), 1u);
    EXPECT_EQ(rig.verdicts[0], RateVerdict::differs(44100, 44100));
    EXPECT_EQ(pipeline->rate(), 44100);
    EXPECT_EQ(pipeline->converterFormat().sampleRate(), 44100);
    EXPECT_FALSE(pipeline->converterFormat().isInterleaved());
    EXPECT_EQ(pipeline->currentConverter().inputFormat(), pipeline->converterFormat());
    EXPECT_EQ(pipeline->rateMeter().moves, 1);
    EXPECT_EQ(pipeline->rateMeter().convertingAt, 44100);
    EXPECT_TRUE(pipeline->rateMeter().decided);
    EXPECT_FALSE(pipeline->rateMeter().streak);
    EXPECT_EQ(pipeline->inputFormat().sampleRate(), 48000);
    // From the next callback on, the buffer duration is taken at the new rate: 441 frames
    // are 10 ms, so the stream stays in step without padding.
    for (int i = 0; i < 300; ++i) {
        pipeline->process(tone.next(441, false), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    EXPECT_EQ(rig.verdicts.size(), 1u);
    EXPECT_EQ(rig.stats.state().interval.callbacks, 401);
    EXPECT_EQ(rig.stats.state().interval.convertErrors, 0);
}

TEST(Pipeline, ARateThatCannotBeAdoptedIsCountedAndComesAgain) {
    Rig rig;
    rig.refuse = [](const AudioFormat& f) { return f.sampleRate() == 44100; };
    auto pipeline = rig.make(stereoFloat(), 0, 1, {44100}, rig.scripted());
    ToneSource tone(44100);
    for (int i = 0; i <= 100; ++i) {
        pipeline->process(tone.next(441, true), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    EXPECT_TRUE(rig.verdicts.empty());
    EXPECT_EQ(rig.stats.state().interval.convertErrors, 1);
    EXPECT_EQ(rig.stats.state().interval.callbacks, 101) << "the callback itself went on";
    EXPECT_EQ(pipeline->rate(), 48000);
    EXPECT_EQ(pipeline->rateMeter().moves, 0);
    for (int i = 0; i < 100; ++i) {
        pipeline->process(tone.next(441, true), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    EXPECT_EQ(rig.stats.state().interval.convertErrors, 2) << "repeated at the next window";

    // Once it can be made, the repeated verdict is applied.
    rig.refuse = [](const AudioFormat&) { return false; };
    for (int i = 0; i < 100; ++i) {
        pipeline->process(tone.next(441, true), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    ASSERT_EQ(rig.verdicts.size(), 1u);
    EXPECT_EQ(rig.verdicts[0].kind, RateVerdict::Kind::differs);
    EXPECT_EQ(pipeline->rate(), 44100);
}

TEST(Pipeline, AgreementAndUnsteadinessAreReported) {
    Rig agreeing;
    auto a = agreeing.make(stereoFloat(), 0, 1, {}, agreeing.scripted());
    ToneSource tone(48000);
    for (int i = 0; i <= 100; ++i) {
        a->process(tone.next(480, true), agreeing.sink, agreeing.stats);
        agreeing.now += kTenMs;
    }
    EXPECT_EQ(agreeing.verdicts, std::vector<RateVerdict>{RateVerdict::agrees(48000)});

    Rig unsteady;
    auto u = unsteady.make(stereoFloat(), 0, 1, {}, unsteady.scripted());
    for (int i = 0; i <= 1000; ++i) {
        u->process(tone.next(350, true), unsteady.sink, unsteady.stats);
        unsteady.now += kTenMs;
    }
    EXPECT_EQ(unsteady.verdicts, std::vector<RateVerdict>{RateVerdict::unsteady()});
    EXPECT_EQ(u->rate(), 48000);
}

TEST(Pipeline, AdoptIsAllOrNothing) {
    Rig rig;
    rig.refuse = [](const AudioFormat& f) { return f.sampleRate() == 96000; };
    auto pipeline = rig.make(stereoFloat(), 0, 1, {}, rig.scripted());
    const AudioConverter* converter = &pipeline->currentConverter();
    EXPECT_THROW(pipeline->adopt(false, 96000), CaptureFailure);
    EXPECT_EQ(&pipeline->currentConverter(), converter);
    EXPECT_EQ(pipeline->converterFormat(), stereoFloat());
    EXPECT_EQ(pipeline->rate(), 48000);

    try {
        pipeline->adopt(true, 0);
        ADD_FAILURE() << "a rate of 0 cannot be adopted";
    } catch (const CaptureFailure& f) {
        EXPECT_EQ(f, CaptureFailure("converter_failed",
                                    "The tap's buffers arrive in an unusable layout."));
    }
    EXPECT_EQ(pipeline->converterFormat(), stereoFloat());

    pipeline->adopt(false, 44100);
    EXPECT_EQ(pipeline->converterFormat(), stereoFloat(44100, false));
    EXPECT_NE(&pipeline->currentConverter(), converter);
    EXPECT_EQ(pipeline->outputCapacity(),
              static_cast<std::uint32_t>(4096 * (16000.0 / 44100)) + 32);
    // Always from the tap's own description: back to interleaved at 48000.
    pipeline->adopt(true, 48000);
    EXPECT_EQ(pipeline->converterFormat(), stereoFloat());
}

TEST(Pipeline, CreationFailuresCarryTheirMessages) {
    Rig rig;
    try {
        rig.make(*AudioFormat::standard(CommonFormat::float32, 500, 2, true));
        ADD_FAILURE() << "no converter for 500 Hz";
    } catch (const CaptureFailure& f) {
        EXPECT_EQ(f, CaptureFailure("converter_failed",
                                    "Could not build an audio converter from 2 ch, 500 Hz, "
                                    "Float32, interleaved to 16 kHz mono s16le."));
    }
    rig.refuse = [](const AudioFormat&) { return true; };
    EXPECT_THROW(rig.make(stereoFloat(), 0, 1, {}, rig.scripted()), CaptureFailure);
    // A maker that gives nothing fails like the default one.
    try {
        rig.make(stereoFloat(), 0, 1, {}, [](const AudioFormat&, const AudioFormat&) {
            return std::unique_ptr<AudioConverter>();
        });
        ADD_FAILURE() << "no converter made";
    } catch (const CaptureFailure& f) {
        EXPECT_EQ(f.code, "converter_failed");
        EXPECT_EQ(f.message,
                  "Could not build an audio converter from 2 ch, 48000 Hz, Float32, interleaved "
                  "to 16 kHz mono s16le.");
    }

    const CaptureFailure noBuffers("converter_failed", "Could not allocate audio buffers.");
    for (const std::uint64_t capacity : {0ull, 1ull << 32, 1ull << 40}) {
        try {
            Pipeline::buffers(stereoFloat(), mono16k(), capacity);
            ADD_FAILURE() << capacity;
        } catch (const CaptureFailure& f) {
            EXPECT_EQ(f, noBuffers) << capacity;
        }
    }
    const Pipeline::Buffers b = Pipeline::buffers(stereoFloat(44100), mono16k(), 4096);
    EXPECT_EQ(b.input->frameCapacity(), 4096u);
    EXPECT_EQ(b.output->frameCapacity(), 1486u + 32u);
}

TEST(Pipeline, TheTapIsFoundWhereverItSitsAndWhatIsMissingIsSilence) {
    // Expected at buffer 1 but delivered after two foreign buffers: the layout finds it.
    Rig rig;
    auto pipeline = rig.make(stereoFloat(48000, false), 1, 2);
    ToneSource tone(48000);
    for (int i = 0; i < 100; ++i) {
        pipeline->process(tone.next(480, false, 2), rig.sink, rig.stats);
        rig.now += kTenMs;
    }
    ASSERT_EQ(rig.firstFrames.size(), 1u);
    EXPECT_EQ(rig.firstFrames[0].second, (TapLayout{2, 2, false, 480}));
    const auto out = test::toUnit(rig.stream().samples);
    ASSERT_GT(out.size(), 14000u);
    EXPECT_NEAR(test::fitTone(std::span(out).subspan(2000), 16000, 997).amplitude, 0.5, 0.006);

    // Without a layout (the second planar buffer is shorter) the announced position is used,
    // and what the short buffer lacks is silence rather than the previous callback's samples.
    Rig short_;
    auto p = short_.make(stereoFloat(48000, false), 0, 2);
    ToneSource t2(48000);
    for (int i = 0; i < 100; ++i) {
        const AudioBufferList* list = t2.next(480, false);
        AudioBufferListStorage copy(2);
        copy[0] = list->buffers[0];
        copy[1] = list->buffers[1];
        copy[1].dataByteSize = 240 * 4;
        p->process(copy.list(), short_.sink, short_.stats);
        short_.now += kTenMs;
    }
    EXPECT_TRUE(short_.firstFrames[0].second == std::nullopt);
    // Each callback: the first half of the frames carries the tone on both channels, the
    // second half only on the first channel (half the level after the mix).
    const auto mixed = test::toUnit(short_.stream().samples);
    ASSERT_GT(mixed.size(), 14000u);
    EXPECT_EQ(short_.stats.state().interval.convertErrors, 0);
    const double level = test::fitTone(std::span(mixed).subspan(2000), 16000, 997).amplitude;
    EXPECT_NEAR(level, 0.375, 0.02);
}

TEST(Pipeline, WhatAShortCallbackLacksIsSilenceNotTheLastCallbacksSamples) {
    // Planar stereo at the announced position (no layout: the buffers differ in length). A
    // full callback first fills both channels; the next one supplies less of the second
    // channel, so any of the first callback's samples left in the pipeline's input would
    // show in the frames it did not supply.
    struct Case {
        const char* name;
        std::uint32_t secondBytes;
        bool secondData;
        std::size_t suppliedFrames;
    };
    const std::vector<Case> cases = {
        {"second buffer shorter", 240 * 4, true, 240},
        {"second buffer without data", 480 * 4, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto pipeline = rig.make(stereoFloat(48000, false), 0, 2, {}, rig.scripted());
        std::vector<float> left(480, 0.5f), right(480, 0.75f);
        AudioBufferListStorage full(2);
        full[0] = AudioBuffer{1, 480 * 4, left.data()};
        full[1] = AudioBuffer{1, 480 * 4, right.data()};
        pipeline->process(full.list(), rig.sink, rig.stats);
        ASSERT_EQ(rig.script->lastInput.size(), 2u);
        EXPECT_EQ(rig.script->lastInput[1], right);

        rig.now += kTenMs;
        std::vector<float> left2(480, 0.25f), right2(480, -0.125f);
        AudioBufferListStorage shorter(2);
        shorter[0] = AudioBuffer{1, 480 * 4, left2.data()};
        shorter[1] = AudioBuffer{1, c.secondBytes, c.secondData ? right2.data() : nullptr};
        pipeline->process(shorter.list(), rig.sink, rig.stats);

        ASSERT_EQ(rig.script->lastInput.size(), 2u);
        EXPECT_EQ(rig.script->lastInput[0], left2);
        std::vector<float> expected(480, 0.0f);
        std::fill_n(expected.begin(), c.suppliedFrames, -0.125f);
        EXPECT_EQ(rig.script->lastInput[1], expected);
        EXPECT_EQ(rig.stats.state().interval.convertErrors, 0);
    }
}

}  // namespace
}  // namespace kelvora
