#pragma once
// Typed reads of HAL properties over the audio hardware seam, so the callers neither size
// buffers nor release string references by hand. Each reader answers absent (or 0 / empty,
// as noted) when the HAL answers an error, and never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/AudioHardware.h"

namespace kelvora::halprop {

// The data size of a property ('stm#' size, before a list read); absent on error.
std::optional<std::uint32_t> dataSize(AudioHardware& hw, AudioObjectID object,
                                      const PropertyAddress& address);

// A fixed-size value ('dOut', 'nsrt', 'livn', 'piri', 'ppid'): read into a zeroed T.
template <class T>
std::optional<T> scalar(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    std::uint32_t size = sizeof value;
    if (hw.getPropertyData(object, address, &size, &value) != noErr) return std::nullopt;
    return value;
}

// A list of object IDs ('stm#', 'prs#'): data size / 4 zeroed IDs, then the read; empty when
// either call fails or the list is empty.
std::vector<AudioObjectID> objectList(AudioHardware& hw, AudioObjectID object,
                                      const PropertyAddress& address);

// How many object IDs a list holds (data size / 4); 0 when the size read fails.
std::uint32_t objectCount(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address);

// A string reference ('uid ', 'pbid'): its text, the reference released; absent on error or
// for a null reference (an empty string stays empty).
std::optional<std::string> string(AudioHardware& hw, AudioObjectID object,
                                  const PropertyAddress& address);

// A 40-byte stream description ('tfmt', 'sfmt').
std::optional<AudioStreamBasicDescription> streamDescription(AudioHardware& hw,
                                                             AudioObjectID object,
                                                             const PropertyAddress& address);

// The first word of a buffer list ('slay'): its buffer count; 0 when a call fails or the
// data is empty.
std::uint32_t bufferCount(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address);

}  // namespace kelvora::halprop
