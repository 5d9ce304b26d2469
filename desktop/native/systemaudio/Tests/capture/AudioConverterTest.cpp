#include "capture/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "support/AudioAnalysis.h"

namespace kelvora {
namespace {

using test::mono16k;
using test::SampleType;

// Converts `channels` callback by callback (rate/100 frames each, like a 10 ms I/O cycle)
// and returns every output sample as a value in [-1, 1).
std::vector<double> convertInCallbacks(AudioConverter& converter,
                                       const std::vector<std::vector<double>>& channels,
                                       SampleType type, bool interleaved, std::size_t perCallback) {
    const AudioFormat& from = converter.inputFormat();
    auto in = PCMBuffer::make(from, static_cast<std::uint32_t>(perCallback));
    auto out = PCMBuffer::make(
        mono16k(), static_cast<std::uint32_t>(std::max<std::size_t>(4096, perCallback)));
    std::vector<double> result;
    const std::size_t total = channels[0].size();
    for (std::size_t at = 0; at < total; at += perCallback) {
        const std::size_t n = std::min(perCallback, total - at);
        std::vector<std::vector<double>> piece;
        for (const auto& c : channels)
            piece.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(at),
                               c.begin() + static_cast<std::ptrdiff_t>(at + n));
        test::EncodedAudio encoded(piece, type, interleaved);
        in->setFrameLength(static_cast<std::uint32_t>(n));
        for (std::uint32_t b = 0; b < in->bufferCount(); ++b)
            std::memcpy(in->data(b), encoded.buffers()[b].data(), encoded.buffers()[b].size());
        bool given = false;
        const ConvertResult r = converter.convert(*out, [&](InputStatus& s) -> const PCMBuffer* {
            s = given ? InputStatus::noDataNow : InputStatus::haveData;
            const PCMBuffer* give = given ? nullptr : in.get();
            given = true;
            return give;
        });
        EXPECT_EQ(r.error, nullptr);
        const auto samples =
            test::toUnit({out->int16ChannelData(), static_cast<std::size_t>(out->frameLength())});
        result.insert(result.end(), samples.begin(), samples.end());
    }
    return result;
}

std::unique_ptr<AudioConverter> converterFor(SampleType type, double rate, std::uint32_t channels,
                                             bool interleaved) {
    const auto format = AudioFormat::make(test::pcmDescription(type, rate, channels, interleaved));
    if (!format) return nullptr;
    return makeAudioConverter(*format, mono16k());
}

struct ToneCase {
    double rate;
    std::uint32_t channels;
    bool interleaved;
    SampleType type;
};

std::string describe(const ToneCase& c) {
    const char* types[] = {"float32", "float64", "int16", "int32"};
    return std::to_string(static_cast<int>(c.rate)) + " Hz " + std::to_string(c.channels) + " ch " +
           (c.interleaved ? "interleaved " : "planar ") + types[static_cast<int>(c.type)];
}

// A 997 Hz tone (not 1000 Hz, whose 16-bit rounding error would be periodic) keeps its
// frequency and level through every input rate, channel count, layout and sample type, and
// comes out clean: a converter that lost its state between callbacks, dropped or repeated
// input, or mixed the channels wrongly would fail the level or the residual.
TEST(AudioConverter, ToneKeepsFrequencyAndLevel) {
    std::vector<ToneCase> cases;
    for (const double rate : {48000.0, 44100.0, 96000.0, 32000.0, 24000.0, 16000.0})
        for (const std::uint32_t channels : {1u, 2u, 6u})
            for (const bool interleaved : {true, false})
                for (const SampleType type : {SampleType::float32, SampleType::int16})
                    cases.push_back({rate, channels, interleaved, type});
    cases.push_back({48000, 2, true, SampleType::float64});
    cases.push_back({48000, 2, false, SampleType::int32});
    cases.push_back({44100, 6, false, SampleType::float64});
    cases.push_back({44100, 1, true, SampleType::int32});

    const double amplitude = 0.5;
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(describe(c));
        auto converter = converterFor(c.type, c.rate, c.channels, c.interleaved);
        ASSERT_NE(converter, nullptr);
        const auto frames = static_cast<std::size_t>(c.rate);  // one second
        const std::vector<std::vector<double>> channels(c.channels,
                                                        test::sine(997, amplitude, c.rate, frames));
        const auto out = convertInCallbacks(*converter, channels, c.type, c.interleaved,
                                            static_cast<std::size_t>(c.rate / 100));
        // One second in gives one second out, less what the converter still holds.
        ASSERT_GT(out.size(), 16000u - 800u);
        ASSERT_LE(out.size(), 16000u);
        // Measure away from the start, where the filter is still filling.
        const std::span<const double> steady(out.data() + 2000, out.size() - 2000);
        EXPECT_NEAR(test::dominantFrequency(steady, 16000), 997.0, 0.05);
        const test::ToneFit fit = test::fitTone(steady, 16000, 997);
        EXPECT_NEAR(test::decibels(fit.amplitude / amplitude), 0.0, 0.1);
        EXPECT_LT(test::decibels(fit.residualRms / (amplitude / std::sqrt(2.0))), -85.0);
    }
}

TEST(AudioConverter, EveryChannelIsMixedIn) {
    // The tone on one channel of six, silence on the others: it comes out at a sixth of its
    // level, whichever channel carries it.
    for (const bool interleaved : {true, false}) {
        for (std::uint32_t carrier = 0; carrier < 6; ++carrier) {
            SCOPED_TRACE(std::string(interleaved ? "interleaved" : "planar") + " channel " +
                         std::to_string(carrier));
            auto converter = converterFor(SampleType::float32, 48000, 6, interleaved);
            ASSERT_NE(converter, nullptr);
            std::vector<std::vector<double>> channels(6, std::vector<double>(48000, 0.0));
            channels[carrier] = test::sine(997, 0.6, 48000, 48000);
            const auto out =
                convertInCallbacks(*converter, channels, SampleType::float32, interleaved, 480);
            const std::span<const double> steady(out.data() + 2000, out.size() - 2000);
            EXPECT_NEAR(test::fitTone(steady, 16000, 997).amplitude, 0.1, 0.1 * 0.012);
        }
    }
}

TEST(AudioConverter, ToneAboveTheOutputBandIsRemoved) {
    // 12 kHz at 48 kHz would fold to 4 kHz; it must come out at least 90 dB down.
    auto converter = converterFor(SampleType::float32, 48000, 2, true);
    ASSERT_NE(converter, nullptr);
    const double amplitude = 0.9;
    const std::vector<std::vector<double>> channels(2, test::sine(12000, amplitude, 48000, 96000));
    const auto out = convertInCallbacks(*converter, channels, SampleType::float32, true, 480);
    ASSERT_GT(out.size(), 30000u);
    const std::span<const double> steady(out.data() + 2000, out.size() - 2000);
    EXPECT_LT(test::decibels(test::rms(steady) / (amplitude / std::sqrt(2.0))), -90.0);
}

TEST(AudioConverter, ZerosGiveZeros) {
    for (const SampleType type : {SampleType::float32, SampleType::int16}) {
        auto converter = converterFor(type, 44100, 2, false);
        ASSERT_NE(converter, nullptr);
        const std::vector<std::vector<double>> channels(2, std::vector<double>(44100, 0.0));
        const auto out = convertInCallbacks(*converter, channels, type, false, 441);
        ASSERT_GT(out.size(), 15000u);
        for (const double v : out)
            ASSERT_EQ(v, 0.0);
    }
}

TEST(AudioConverter, CallbackSizeDoesNotChangeTheOutput) {
    // The resampling state carries over, so cutting the input differently (or giving the
    // output so little room that input must wait inside the converter) changes nothing.
    const auto signal = test::sine(997, 0.5, 44100, 44100);
    std::vector<double> noise(44100);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = 0.2 * std::sin(i * i * 0.001);
    const std::vector<std::vector<double>> channels = {signal, noise};

    auto whole = converterFor(SampleType::float32, 44100, 2, true);
    const auto reference = convertInCallbacks(*whole, channels, SampleType::float32, true, 44100);
    for (const std::size_t per : {441u, 512u, 1u + 4096u, 7u}) {
        SCOPED_TRACE(per);
        auto cut = converterFor(SampleType::float32, 44100, 2, true);
        const auto out = convertInCallbacks(*cut, channels, SampleType::float32, true, per);
        const std::size_t common = std::min(out.size(), reference.size());
        ASSERT_GT(common, 15000u);
        for (std::size_t i = 0; i < common; ++i)
            ASSERT_EQ(out[i], reference[i]) << "at " << i;
    }

    // An output buffer of 16 frames: the rest waits in the converter and comes out in order.
    // The second half of the input arrives while leftovers already fill the output; it must
    // still be taken, not lost.
    auto narrow = converterFor(SampleType::float32, 44100, 2, true);
    test::EncodedAudio encoded(channels, SampleType::float32, true);
    std::vector<std::unique_ptr<PCMBuffer>> halves;
    for (std::size_t half = 0; half < 2; ++half) {
        halves.push_back(PCMBuffer::make(narrow->inputFormat(), 22050));
        std::memcpy(halves.back()->data(0), encoded.buffers()[0].data() + half * 22050 * 8,
                    22050 * 8);
        halves.back()->setFrameLength(22050);
    }
    auto out = PCMBuffer::make(mono16k(), 16);
    std::vector<double> joined;
    for (std::size_t call = 0; call < 2000 && joined.size() < reference.size(); ++call) {
        bool given = false;
        narrow->convert(*out, [&](InputStatus& s) -> const PCMBuffer* {
            const bool has = !given && call < 2;
            given = true;
            s = has ? InputStatus::haveData : InputStatus::noDataNow;
            return has ? halves[call].get() : nullptr;
        });
        ASSERT_LE(out->frameLength(), 16u);
        const auto samples = test::toUnit({out->int16ChannelData(), out->frameLength()});
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    ASSERT_EQ(joined.size(), reference.size());
    EXPECT_EQ(joined, reference);
}

TEST(AudioConverter, PullsUntilTheBlockHasNoMoreAndCountsTheDelay) {
    auto converter = converterFor(SampleType::float32, 48000, 1, true);
    auto in = PCMBuffer::make(converter->inputFormat(), 480);
    in->setFrameLength(480);
    auto out = PCMBuffer::make(mono16k(), 4096);
    int calls = 0;
    const ConvertResult r = converter->convert(*out, [&](InputStatus& s) -> const PCMBuffer* {
        ++calls;
        s = calls <= 3 ? InputStatus::haveData : InputStatus::noDataNow;
        return calls <= 3 ? in.get() : nullptr;
    });
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(r.status, ConvertStatus::inputRanDry);
    EXPECT_EQ(r.error, nullptr);
    // 1440 frames at 48 kHz owe 480 output frames; what has not come out is the delay.
    EXPECT_DOUBLE_EQ(converter->delayFrames(), 480.0 - out->frameLength());
    EXPECT_GE(converter->delayFrames(), 0.0);
}

TEST(AudioConverter, BadSamplesDoNotPoisonTheStream) {
    // A NaN or infinity from the device must not leave the filter state broken for good.
    auto converter = converterFor(SampleType::float32, 48000, 2, true);
    std::vector<std::vector<double>> channels(2, test::sine(997, 0.5, 48000, 96000));
    channels[0][100] = std::numeric_limits<double>::quiet_NaN();
    channels[1][200] = std::numeric_limits<double>::infinity();
    channels[1][300] = -std::numeric_limits<double>::infinity();
    channels[0][400] = 1e30;
    const auto out = convertInCallbacks(*converter, channels, SampleType::float32, true, 480);
    const std::span<const double> later(out.data() + 16000, out.size() - 16000);
    const test::ToneFit fit = test::fitTone(later, 16000, 997);
    EXPECT_NEAR(test::decibels(fit.amplitude / 0.5), 0.0, 0.1);
    EXPECT_LT(test::decibels(fit.residualRms / (0.5 / std::sqrt(2.0))), -85.0);
}

TEST(AudioConverter, FullScaleClipsInsteadOfWrapping) {
    // Float input beyond full scale clips at the 16-bit limits.
    auto converter = converterFor(SampleType::float32, 16000, 1, true);
    const std::vector<std::vector<double>> channels = {test::sine(50, 3.0, 16000, 16000)};
    const auto out = convertInCallbacks(*converter, channels, SampleType::float32, true, 160);
    double lo = 0, hi = 0;
    for (const double v : out) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, -1.0);
    EXPECT_EQ(hi, 32767.0 / 32768.0);
    // Positive half-waves stay positive: nothing wrapped around.
    const std::size_t quarter = 16000 / 50 / 4;
    for (std::size_t i = 320 * 13; i < out.size() - 320; i += 320)
        EXPECT_EQ(out[i + quarter], 32767.0 / 32768.0) << "at " << i;
}

TEST(AudioConverter, RefusesWhatItCannotConvert) {
    const auto stereo = *AudioFormat::standard(CommonFormat::float32, 48000, 2, true);
    struct Case {
        const char* name;
        std::optional<AudioFormat> from;
        std::optional<AudioFormat> to;
    };
    const Case cases[] = {
        {"float output", stereo, AudioFormat::standard(CommonFormat::float32, 16000, 1, true)},
        {"stereo output", stereo, AudioFormat::standard(CommonFormat::int16, 16000, 2, true)},
        {"input below 1000 Hz", AudioFormat::standard(CommonFormat::float32, 999, 2, true),
         mono16k()},
        {"input above 768000 Hz", AudioFormat::standard(CommonFormat::float32, 768001, 2, true),
         mono16k()},
        {"output at 500 Hz", stereo, AudioFormat::standard(CommonFormat::int16, 500, 1, true)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.from && c.to) << c.name;
        EXPECT_EQ(makeAudioConverter(*c.from, *c.to), nullptr) << c.name;
    }
    EXPECT_NE(makeAudioConverter(*AudioFormat::standard(CommonFormat::int32, 768000, 64, false),
                                 mono16k()),
              nullptr);
}

TEST(AudioConverter, ReportsAnInputBufferOfAnotherFormat) {
    auto converter = converterFor(SampleType::float32, 48000, 2, true);
    auto wrong =
        PCMBuffer::make(*AudioFormat::standard(CommonFormat::float32, 48000, 2, false), 480);
    wrong->setFrameLength(480);
    auto out = PCMBuffer::make(mono16k(), 1024);
    bool given = false;
    const ConvertResult r = converter->convert(*out, [&](InputStatus& s) -> const PCMBuffer* {
        s = given ? InputStatus::noDataNow : InputStatus::haveData;
        given = true;
        return wrong.get();
    });
    EXPECT_EQ(r.status, ConvertStatus::error);
    EXPECT_NE(r.error, nullptr);
    EXPECT_EQ(out->frameLength(), 0u);
}

}  // namespace
}  // namespace kelvora
