#include <time.h>

#include "core/Clock.h"

namespace kelvora {

Nanos uptimeNanos() {
#if defined(__APPLE__)
    // The host's uptime clock, which does not run while the machine sleeps, as the audio
    // clock does not.
    const Nanos n = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
#else
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const Nanos n =
        static_cast<Nanos>(ts.tv_sec) * NANOS_PER_SECOND + static_cast<Nanos>(ts.tv_nsec);
#endif
    // 0 stands for "not set" in every time stamp of the capture.
    return n == 0 ? 1 : n;
}

}  // namespace kelvora
