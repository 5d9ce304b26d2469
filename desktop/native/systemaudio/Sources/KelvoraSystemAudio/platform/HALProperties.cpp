#include "platform/HALProperties.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kelvora::halprop {

std::optional<std::uint32_t> dataSize(AudioHardware& hw, AudioObjectID object,
                                      const PropertyAddress& address) {
    std::uint32_t size = 0;
    if (hw.getPropertyDataSize(object, address, &size) != noErr) return std::nullopt;
    return size;
}

std::vector<AudioObjectID> objectList(AudioHardware& hw, AudioObjectID object,
                                      const PropertyAddress& address) {
    const std::uint32_t count = objectCount(hw, object, address);
    if (count == 0) return {};
    std::vector<AudioObjectID> ids(count, 0);
    std::uint32_t bytes = static_cast<std::uint32_t>(count * sizeof(AudioObjectID));
    if (hw.getPropertyData(object, address, &bytes, ids.data()) != noErr) return {};
    return ids;
}

std::uint32_t objectCount(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address) {
    return dataSize(hw, object, address).value_or(0) / sizeof(AudioObjectID);
}

std::optional<std::string> string(AudioHardware& hw, AudioObjectID object,
                                  const PropertyAddress& address) {
    const auto ref = scalar<StringRef>(hw, object, address);
    if (!ref || *ref == nullptr) return std::nullopt;
    std::string text = (*ref)->text;
    hw.releaseString(*ref);
    return text;
}

std::optional<AudioStreamBasicDescription> streamDescription(AudioHardware& hw,
                                                             AudioObjectID object,
                                                             const PropertyAddress& address) {
    return scalar<AudioStreamBasicDescription>(hw, object, address);
}

std::uint32_t bufferCount(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address) {
    const std::uint32_t size = dataSize(hw, object, address).value_or(0);
    if (size == 0) return 0;
    // Room for at least the count word, aligned for a buffer list.
    std::vector<std::max_align_t> storage(
        (std::max<std::uint32_t>(size, 4) + sizeof(std::max_align_t) - 1) /
        sizeof(std::max_align_t));
    std::uint32_t ioSize = size;
    if (hw.getPropertyData(object, address, &ioSize, storage.data()) != noErr) return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, storage.data(), sizeof count);
    return count;
}

}  // namespace kelvora::halprop
