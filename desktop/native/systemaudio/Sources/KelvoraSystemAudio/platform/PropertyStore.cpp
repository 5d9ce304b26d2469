#include "platform/PropertyStore.h"

#include <algorithm>

namespace kelvora {

void PropertyValue::putIDs(const std::vector<AudioObjectID>& ids) {
    list = true;
    bytes.resize(ids.size() * sizeof(AudioObjectID));
    if (!ids.empty()) std::memcpy(bytes.data(), ids.data(), bytes.size());
}

void PropertyValue::putString(std::optional<std::string> value) {
    isString = true;
    text = std::move(value);
}

void PropertyValue::putBufferList(const AudioBufferListStorage& buffers) {
    const std::size_t size = AudioBufferList::bytesFor(buffers.count());
    bytes.resize(size);
    std::memcpy(bytes.data(), buffers.list(), size);
}

std::uint32_t PropertyValue::dataSize() const {
    return isString ? static_cast<std::uint32_t>(sizeof(StringRef))
                    : static_cast<std::uint32_t>(bytes.size());
}

StringRef StringTable::add(std::string text) {
    auto s = std::make_unique<HardwareString>(HardwareString{std::move(text)});
    const StringRef ref = s.get();
    strings_.emplace(ref, std::move(s));
    return ref;
}

std::unique_ptr<HardwareString> StringTable::release(StringRef string) {
    std::unique_ptr<HardwareString> owned;
    if (auto it = strings_.find(string); it != strings_.end()) {
        owned = std::move(it->second);
        strings_.erase(it);
    }
    return owned;
}

OSStatus copyPropertyOut(const PropertyValue& value, std::uint32_t* ioSize, void* data,
                         StringTable& strings) {
    const std::uint32_t room = *ioSize;
    if (value.isString) {
        if (room < sizeof(StringRef)) return status::badPropertySize;
        const StringRef ref = value.text ? strings.add(*value.text) : nullptr;
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return noErr;
    }
    const auto size = static_cast<std::uint32_t>(value.bytes.size());
    std::uint32_t n = size;
    if (value.list) {
        n = std::min(room, size) / 4 * 4;
    } else if (room < size) {
        return status::badPropertySize;
    }
    if (n > 0) std::memcpy(data, value.bytes.data(), n);
    *ioSize = n;
    return noErr;
}

}  // namespace kelvora
