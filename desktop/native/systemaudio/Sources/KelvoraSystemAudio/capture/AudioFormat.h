#pragma once
// An audio format as the converter sees it: linear PCM, float32, float64, int16 or int32
// samples in native byte order, packed, interleaved or planar, 1 to 64 channels. Built from
// the platform's 40-byte stream description, which it keeps.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/AudioHardware.h"

namespace kelvora {

enum class CommonFormat { float32, float64, int16, int32 };

class AudioFormat {
  public:
    static constexpr std::uint32_t MAX_CHANNELS = 64;

    // Absent for a description this type cannot represent.
    static std::optional<AudioFormat> make(const AudioStreamBasicDescription& description);
    // A packed format of the given kind; absent for 0 or more than 64 channels or a rate
    // that is not finite and positive.
    static std::optional<AudioFormat> standard(CommonFormat format, double sampleRate,
                                               std::uint32_t channels, bool interleaved);

    const AudioStreamBasicDescription& streamDescription() const { return description_; }
    CommonFormat commonFormat() const { return common_; }
    std::uint32_t channelCount() const { return description_.channelsPerFrame; }
    bool isInterleaved() const {
        return (description_.formatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    }
    double sampleRate() const { return description_.sampleRate; }
    std::uint32_t bytesPerSample() const { return description_.bitsPerChannel / 8; }
    // Bytes of one frame in one buffer: all channels when interleaved, one when planar.
    std::uint32_t bytesPerFrame() const { return description_.bytesPerFrame; }
    // Buffers a buffer list of this format holds: 1 when interleaved, else one per channel.
    std::uint32_t bufferCount() const { return isInterleaved() ? 1 : channelCount(); }

    // For messages, e.g. "2 ch, 48000 Hz, Float32, interleaved".
    std::string description() const;

    bool operator==(const AudioFormat& other) const { return description_ == other.description_; }

  private:
    AudioFormat(const AudioStreamBasicDescription& d, CommonFormat c)
        : description_(d), common_(c) {}

    AudioStreamBasicDescription description_;
    CommonFormat common_;
};

}  // namespace kelvora
