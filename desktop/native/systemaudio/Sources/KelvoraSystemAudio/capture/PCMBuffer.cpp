#include "capture/PCMBuffer.h"

#include <algorithm>
#include <new>

namespace kelvora {

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t capacity)
    : format_(format), capacity_(capacity), storage_(format.bufferCount()) {}

std::unique_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    if (frameCapacity == 0) return nullptr;
    const std::uint64_t bufferBytes =
        static_cast<std::uint64_t>(frameCapacity) * format.bytesPerFrame();
    if (bufferBytes == 0 || bufferBytes > 0xFFFFFFFFull) return nullptr;
    // Each buffer starts on an 8-byte boundary.
    const std::uint64_t words = (bufferBytes + 7) / 8;
    try {
        std::unique_ptr<PCMBuffer> b(new PCMBuffer(format, frameCapacity));
        const std::uint32_t count = format.bufferCount();
        b->samples_.reset(new std::uint64_t[words * count]());
        AudioBufferList* list = b->storage_.list();
        AudioBuffer* buffers = list->buffers;
        for (std::uint32_t i = 0; i < count; ++i) {
            buffers[i].numberChannels = format.isInterleaved() ? format.channelCount() : 1;
            buffers[i].dataByteSize = 0;
            buffers[i].data = b->samples_.get() + words * i;
        }
        return b;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void PCMBuffer::setFrameLength(std::uint32_t frames) {
    length_ = std::min(frames, capacity_);
    AudioBuffer* buffers = storage_.list()->buffers;
    for (std::uint32_t i = 0; i < storage_.count(); ++i)
        buffers[i].dataByteSize = length_ * format_.bytesPerFrame();
}

std::int16_t* PCMBuffer::int16ChannelData() {
    if (format_.commonFormat() != CommonFormat::int16) return nullptr;
    return static_cast<std::int16_t*>(storage_.list()->buffers[0].data);
}

const std::int16_t* PCMBuffer::int16ChannelData() const {
    if (format_.commonFormat() != CommonFormat::int16) return nullptr;
    return static_cast<const std::int16_t*>(storage_.list()->buffers[0].data);
}

}  // namespace kelvora
