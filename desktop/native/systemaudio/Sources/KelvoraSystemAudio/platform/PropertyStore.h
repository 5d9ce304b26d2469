#pragma once
// What every implementation of the audio hardware seam shares when it answers properties:
// a value as the HAL holds it, the copy-out with the seam's size rules, and the table of
// string references handed out and not yet released. Not thread-safe: the owner guards it.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/AudioHardware.h"

namespace kelvora {

// A property's value: raw bytes, a list of 4-byte IDs, or a string.
struct PropertyValue {
    std::vector<unsigned char> bytes;
    bool list = false;  // whole elements of a shorter buffer may be read
    bool isString = false;
    std::optional<std::string> text;  // strings: absent answers a null reference
    bool operator==(const PropertyValue&) const = default;

    template <class T>
    void put(const T& x) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.resize(sizeof x);
        std::memcpy(bytes.data(), &x, sizeof x);
    }
    void putIDs(const std::vector<AudioObjectID>& ids);
    void putString(std::optional<std::string> value);
    void putBufferList(const AudioBufferListStorage& buffers);

    // What getPropertyDataSize answers: a string is one 8-byte reference.
    std::uint32_t dataSize() const;
};

// String references handed out in property data, owned until released.
class StringTable {
  public:
    // A new reference to `text`.
    StringRef add(std::string text);
    // Takes a reference back; the caller frees it (outside its lock). Null when unknown.
    std::unique_ptr<HardwareString> release(StringRef string);
    std::size_t size() const { return strings_.size(); }

  private:
    std::map<const HardwareString*, std::unique_ptr<HardwareString>> strings_;
};

// getPropertyData's copy-out: a string needs room for a reference and hands out a new one
// (or a null reference); a list gives the whole IDs that fit; anything else needs room for
// all of it. *ioSize becomes the bytes written.
OSStatus copyPropertyOut(const PropertyValue& value, std::uint32_t* ioSize, void* data,
                         StringTable& strings);

}  // namespace kelvora
