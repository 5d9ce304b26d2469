#pragma once
// Process-wide tunables of the capture.

#include <cstdint>

namespace kelvora {

// Output frames (16 kHz) of unbroken digital silence before the one-time warning: 60 s.
inline constexpr std::int64_t SILENT_INPUT_WARN_FRAMES = 960000;
// How far (in output frames) the stream may drift from the clock either way: 250 ms.
inline constexpr std::int64_t TIMELINE_TOLERANCE_FRAMES = 4000;

}  // namespace kelvora
