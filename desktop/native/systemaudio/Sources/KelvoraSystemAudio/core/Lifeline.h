#pragma once
// The lifeline: a pipe or socket whose other end only the application holds. The client passes
// it as a descriptor of its own and names it in KELVORA_LIFELINE_FD. However the application's
// process or thread ends (a kill, a crash, a terminated worker), the system closes that end, so
// the helper learns of it at once, on Linux and macOS alike, and stops as SIGTERM stops it.
// The application may also close it on purpose to stop the helper: unlike a signal, an end of
// input is never lost and never ends the process by a default action.

#include <functional>
#include <optional>

#include "core/Clock.h"

namespace kelvora {

inline constexpr const char* LIFELINE_VARIABLE = "KELVORA_LIFELINE_FD";

// How long the stop that a cut lifeline starts may take before the process ends itself: the
// application that would have killed a helper whose stop hangs is gone.
inline constexpr Nanos LIFELINE_STOP_LIMIT = 5 * NANOS_PER_SECOND;

// The descriptor KELVORA_LIFELINE_FD names, if it is a decimal number of 3 or more naming an
// open pipe or socket. Anything else is no lifeline (the parent watch alone then ends the
// helper): standard output and error are never taken for one, since a reader that goes away
// does not stop the capture.
std::optional<int> lifelineFromEnvironment();

struct LifelineWatch {
    // The mode's stop, called once on the watch's own thread: it hands the stop to the queue
    // that carries it out.
    std::function<void()> onCut;
    Nanos stopLimit = LIFELINE_STOP_LIMIT;
    // Called if the process still runs stopLimit after onCut; default: SIGKILL to ourselves.
    std::function<void()> forceEnd;
};

// Watches `fd` on a thread of its own until its other end is closed (end of input, a hang-up or
// an error; bytes the application writes are read and dropped), then runs onCut and, if the
// process still runs stopLimit later, forceEnd. A descriptor that cannot be polled ends the
// watch without a cut.
void watchLifeline(int fd, LifelineWatch watch);

// watchLifeline on the environment's lifeline; false when there is none.
bool watchLifelineFromEnvironment(std::function<void()> onCut);

}  // namespace kelvora
