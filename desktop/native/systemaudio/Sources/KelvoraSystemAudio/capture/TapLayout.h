#pragma once
// Where the tap's audio sits in the buffer list of one I/O callback: one interleaved buffer
// or one buffer per channel, possibly after buffers of other streams of the device.

#include <cstdint>
#include <optional>

#include "platform/AudioHardware.h"

namespace kelvora {

struct TapLayout {
    std::int64_t start = 0;        // index of the tap's first buffer in the list
    std::int64_t bufferCount = 0;  // 1 when interleaved, else the tap's channel count
    bool interleaved = true;
    std::uint32_t frames = 0;  // frames in each of the tap's buffers

    bool operator==(const TapLayout&) const = default;
};

// Where the caller believes the tap sits.
struct ExpectedTap {
    std::int64_t start = 0;
    bool interleaved = true;
};

// Tries the expected position, then the last buffer as one interleaved buffer, then the last
// `channels` buffers as planar ones. Absent when none fits. Data pointers are not looked at.
std::optional<TapLayout> tapLayout(const AudioBufferList* list, std::int64_t channels,
                                   std::int64_t bytesPerSample, ExpectedTap expected);

// Tests one candidate position: `at` and the buffers after it must all carry the channel
// count of the layout and the byte size of the first of them.
std::optional<TapLayout> layout(const AudioBufferList* list, std::int64_t at, bool interleaved,
                                std::int64_t channels, std::int64_t bytesPerSample);

}  // namespace kelvora
