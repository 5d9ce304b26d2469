#include "capture/AudioFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "capture/PCMBuffer.h"
#include "support/AudioAnalysis.h"

namespace kelvora {
namespace {

using test::SampleType;

TEST(AudioFormat, ReadsEveryLinearPCMKind) {
    struct Case {
        SampleType type;
        CommonFormat common;
        std::uint32_t channels;
        bool interleaved;
        std::uint32_t bytesPerFrame;
    };
    const Case cases[] = {
        {SampleType::float32, CommonFormat::float32, 2, true, 8},
        {SampleType::float32, CommonFormat::float32, 2, false, 4},
        {SampleType::float64, CommonFormat::float64, 6, true, 48},
        {SampleType::int16, CommonFormat::int16, 1, true, 2},
        {SampleType::int32, CommonFormat::int32, 64, false, 4},
    };
    for (const Case& c : cases) {
        const auto d = test::pcmDescription(c.type, 44100, c.channels, c.interleaved);
        const auto f = AudioFormat::make(d);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->commonFormat(), c.common);
        EXPECT_EQ(f->channelCount(), c.channels);
        EXPECT_EQ(f->isInterleaved(), c.interleaved);
        EXPECT_EQ(f->sampleRate(), 44100);
        EXPECT_EQ(f->bytesPerFrame(), c.bytesPerFrame);
        EXPECT_EQ(f->bufferCount(), c.interleaved ? 1 : c.channels);
        EXPECT_EQ(f->streamDescription(), d);
    }
}

TEST(AudioFormat, CannotRepresentAnythingElse) {
    const auto base = test::pcmDescription(SampleType::float32, 48000, 2, true);
    struct Case {
        const char* name;
        std::function<void(AudioStreamBasicDescription&)> change;
    };
    const Case cases[] = {
        {"not linear PCM", [](auto& d) { d.formatID = fourCC("aac "); }},
        {"no channels", [](auto& d) { d.channelsPerFrame = 0; }},
        {"65 channels",
         [](auto& d) {
             d.channelsPerFrame = 65;
             d.bytesPerFrame = d.bytesPerPacket = 4 * 65;
         }},
        {"big-endian", [](auto& d) { d.formatFlags |= kAudioFormatFlagIsBigEndian; }},
        {"24-bit float", [](auto& d) { d.bitsPerChannel = 24; }},
        {"unsigned integers",
         [](auto& d) {
             d.formatFlags = kAudioFormatFlagIsPacked;
             d.bitsPerChannel = 16;
             d.bytesPerFrame = d.bytesPerPacket = 4;
         }},
        {"8-bit integers",
         [](auto& d) {
             d.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             d.bitsPerChannel = 8;
             d.bytesPerFrame = d.bytesPerPacket = 2;
         }},
        {"24 bits in 32-bit containers",
         [](auto& d) {
             d.formatFlags = kAudioFormatFlagIsSignedInteger;
             d.bitsPerChannel = 24;
         }},
        {"frame size of another layout", [](auto& d) { d.bytesPerFrame = d.bytesPerPacket = 4; }},
        {"two frames per packet",
         [](auto& d) {
             d.framesPerPacket = 2;
             d.bytesPerPacket = 16;
         }},
        {"packet size not the frame size", [](auto& d) { d.bytesPerPacket = 0; }},
        {"rate 0", [](auto& d) { d.sampleRate = 0; }},
        {"negative rate", [](auto& d) { d.sampleRate = -48000; }},
        {"NaN rate", [](auto& d) { d.sampleRate = std::numeric_limits<double>::quiet_NaN(); }},
        {"infinite rate", [](auto& d) { d.sampleRate = std::numeric_limits<double>::infinity(); }},
        {"all zero", [](auto& d) { d = AudioStreamBasicDescription{}; }},
    };
    for (const Case& c : cases) {
        AudioStreamBasicDescription d = base;
        c.change(d);
        EXPECT_FALSE(AudioFormat::make(d)) << c.name;
    }
    EXPECT_TRUE(AudioFormat::make(base));
}

TEST(AudioFormat, DescriptionForMessages) {
    EXPECT_EQ(AudioFormat::standard(CommonFormat::float32, 48000, 2, true)->description(),
              "2 ch, 48000 Hz, Float32, interleaved");
    EXPECT_EQ(AudioFormat::standard(CommonFormat::int16, 44100.5, 6, false)->description(),
              "6 ch, 44100.5 Hz, Int16, planar");
    EXPECT_EQ(AudioFormat::standard(CommonFormat::int16, 16000, 1, true)->description(),
              "1 ch, 16000 Hz, Int16, interleaved");
}

TEST(PCMBuffer, OneBufferPerPlanarChannelWithRoomForTheCapacity) {
    const auto planar = *AudioFormat::standard(CommonFormat::float32, 48000, 3, false);
    auto b = PCMBuffer::make(planar, 100);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bufferCount(), 3u);
    EXPECT_EQ(b->frameCapacity(), 100u);
    EXPECT_EQ(b->int16ChannelData(), nullptr);
    b->setFrameLength(40);
    const AudioBufferList* list = b->audioBufferList();
    ASSERT_EQ(list->numberBuffers, 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const AudioBuffer& buffer = list->buffers[i];
        EXPECT_EQ(buffer.numberChannels, 1u);
        EXPECT_EQ(buffer.dataByteSize, 160u);
        ASSERT_NE(buffer.data, nullptr);
        // Every buffer really has room for the capacity (ASan checks the write).
        std::memset(buffer.data, 0x55, 400);
    }
    b->setFrameLength(1000);
    EXPECT_EQ(b->frameLength(), 100u) << "clamped to the capacity";

    const auto mono16 = *AudioFormat::standard(CommonFormat::int16, 16000, 1, true);
    auto out = PCMBuffer::make(mono16, 10);
    ASSERT_TRUE(out);
    EXPECT_NE(out->int16ChannelData(), nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out->int16ChannelData()[i], 0) << "starts zeroed";

    EXPECT_FALSE(PCMBuffer::make(mono16, 0));
    const auto wide = *AudioFormat::standard(CommonFormat::float64, 48000, 64, true);
    EXPECT_FALSE(PCMBuffer::make(wide, 0xFFFFFFFFu)) << "beyond 32-bit byte counts";
}

}  // namespace
}  // namespace kelvora
