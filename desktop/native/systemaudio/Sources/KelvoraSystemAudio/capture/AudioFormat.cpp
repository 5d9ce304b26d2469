#include "capture/AudioFormat.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace kelvora {

namespace {

std::uint32_t bitsOf(CommonFormat f) {
    switch (f) {
        case CommonFormat::float32:
        case CommonFormat::int32:
            return 32;
        case CommonFormat::float64:
            return 64;
        case CommonFormat::int16:
            return 16;
    }
    return 0;
}

const char* nameOf(CommonFormat f) {
    switch (f) {
        case CommonFormat::float32:
            return "Float32";
        case CommonFormat::float64:
            return "Float64";
        case CommonFormat::int16:
            return "Int16";
        case CommonFormat::int32:
            return "Int32";
    }
    return "?";
}

}  // namespace

std::optional<AudioFormat> AudioFormat::make(const AudioStreamBasicDescription& d) {
    if (d.formatID != kAudioFormatLinearPCM) return std::nullopt;
    if (!std::isfinite(d.sampleRate) || !(d.sampleRate > 0)) return std::nullopt;
    if (d.channelsPerFrame == 0 || d.channelsPerFrame > MAX_CHANNELS) return std::nullopt;
    const bool bigEndian = (d.formatFlags & kAudioFormatFlagIsBigEndian) != 0;
    if (bigEndian != (std::endian::native == std::endian::big)) return std::nullopt;

    std::optional<CommonFormat> common;
    if (d.formatFlags & kAudioFormatFlagIsFloat) {
        if (d.bitsPerChannel == 32) common = CommonFormat::float32;
        if (d.bitsPerChannel == 64) common = CommonFormat::float64;
    } else if (d.formatFlags & kAudioFormatFlagIsSignedInteger) {
        if (d.bitsPerChannel == 16) common = CommonFormat::int16;
        if (d.bitsPerChannel == 32) common = CommonFormat::int32;
    }
    if (!common) return std::nullopt;

    // Packed samples only: the frame is exactly its samples, one frame per packet.
    const std::uint32_t bytesPerSample = d.bitsPerChannel / 8;
    const bool planar = (d.formatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const std::uint32_t frameBytes = planar ? bytesPerSample : bytesPerSample * d.channelsPerFrame;
    if (d.bytesPerFrame != frameBytes) return std::nullopt;
    if (d.framesPerPacket > 1) return std::nullopt;
    if (d.bytesPerPacket != frameBytes) return std::nullopt;
    return AudioFormat(d, *common);
}

std::optional<AudioFormat> AudioFormat::standard(CommonFormat format, double sampleRate,
                                                 std::uint32_t channels, bool interleaved) {
    AudioStreamBasicDescription d;
    d.sampleRate = sampleRate;
    d.formatID = kAudioFormatLinearPCM;
    const bool isFloat = format == CommonFormat::float32 || format == CommonFormat::float64;
    d.formatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                    kAudioFormatFlagIsPacked;
    if (std::endian::native == std::endian::big) d.formatFlags |= kAudioFormatFlagIsBigEndian;
    if (!interleaved) d.formatFlags |= kAudioFormatFlagIsNonInterleaved;
    d.bitsPerChannel = bitsOf(format);
    d.channelsPerFrame = channels;
    d.bytesPerFrame = d.bitsPerChannel / 8 * (interleaved ? channels : 1);
    d.framesPerPacket = 1;
    d.bytesPerPacket = d.bytesPerFrame;
    return make(d);
}

std::string AudioFormat::description() const {
    char rate[32];
    const auto r = std::to_chars(rate, rate + sizeof rate, sampleRate());
    std::string text = std::to_string(channelCount()) + " ch, ";
    text.append(rate, r.ptr);
    text += " Hz, ";
    text += nameOf(common_);
    text += isInterleaved() ? ", interleaved" : ", planar";
    return text;
}

}  // namespace kelvora
