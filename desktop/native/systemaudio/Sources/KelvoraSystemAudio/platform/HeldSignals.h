#pragma once
// SIGTERM and SIGINT are held back (blocked) from the helper's first instruction until the mode
// that handles them is ready: a stop asked for at any moment is then carried out by the mode,
// never taken for the signal's default action. Threads inherit the mask of the thread that
// starts them, so every thread started before the release holds them too, and a held signal
// goes to the thread that releases it.

#include <signal.h>

namespace kelvora {

// Blocks SIGTERM and SIGINT in the calling thread.
inline void holdStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Unblocks one signal in the calling thread; one that came while it was held is delivered
// before this returns.
inline void releaseSignal(int signo) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace kelvora
