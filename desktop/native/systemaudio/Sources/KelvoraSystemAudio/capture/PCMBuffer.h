#pragma once
// A buffer of PCM frames in one format: a buffer list with one buffer per planar channel (or
// one when interleaved), each with room for the capacity, and the count of valid frames.

#include <cstdint>
#include <memory>

#include "capture/AudioFormat.h"
#include "platform/AudioHardware.h"

namespace kelvora {

class PCMBuffer {
  public:
    // Null when it cannot be made: no capacity, a buffer beyond 32-bit byte counts, or no
    // memory. The samples start zeroed.
    static std::unique_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Also sets each buffer's byte size to the bytes of that many frames. Clamped to the
    // capacity.
    void setFrameLength(std::uint32_t frames);

    AudioBufferList* mutableAudioBufferList() { return storage_.list(); }
    const AudioBufferList* audioBufferList() const { return storage_.list(); }
    std::uint32_t bufferCount() const { return storage_.count(); }
    void* data(std::uint32_t buffer) const {
        const AudioBuffer* buffers = storage_.list()->buffers;
        return buffers[buffer].data;
    }

    // The samples of the first (for mono output: the only) channel, or null unless the
    // format holds 16-bit integers.
    std::int16_t* int16ChannelData();
    const std::int16_t* int16ChannelData() const;

  private:
    PCMBuffer(const AudioFormat& format, std::uint32_t capacity);

    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::unique_ptr<std::uint64_t[]> samples_;  // 8-byte aligned for every sample type
    AudioBufferListStorage storage_;
};

}  // namespace kelvora
