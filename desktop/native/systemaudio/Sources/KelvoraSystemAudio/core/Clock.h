#pragma once
// The host's monotonic clock, in the nanoseconds every time stamp of the helper uses.

#include <cstdint>

namespace kelvora {

using Nanos = std::uint64_t;

inline constexpr Nanos NANOS_PER_SECOND = 1000000000ull;
inline constexpr Nanos NANOS_PER_MILLI = 1000000ull;

// The host's monotonic uptime clock in nanoseconds; never goes backwards and never reads 0.
// Code that must run on virtual time in tests reads Dispatch::now() instead.
Nanos uptimeNanos();

}  // namespace kelvora
