#include "core/Tunables.h"

#include <time.h>

namespace kelvora {

std::uint64_t uptimeNanos() {
#if defined(__APPLE__)
    // The clock libdispatch and the audio host time count in (it stops while asleep).
    const std::uint64_t n = ::clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
#else
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t n = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                            static_cast<std::uint64_t>(ts.tv_nsec);
#endif
    // 0 stands for "not set" in every time stamp of the capture.
    return n == 0 ? 1 : n;
}

}  // namespace kelvora
