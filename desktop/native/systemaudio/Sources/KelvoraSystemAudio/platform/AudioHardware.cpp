#include "platform/AudioHardware.h"

#include <cstring>

namespace kelvora {

std::string fourCCText(FourCC code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

AudioBufferListStorage::AudioBufferListStorage(std::uint32_t count)
    : bytes_((AudioBufferList::bytesFor(count) + sizeof(std::max_align_t) - 1) /
             sizeof(std::max_align_t)) {
    std::memset(bytes_.data(), 0, bytes_.size() * sizeof(std::max_align_t));
    list()->numberBuffers = count;
}

}  // namespace kelvora
