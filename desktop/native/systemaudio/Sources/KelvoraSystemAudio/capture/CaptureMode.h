#pragma once
// Capture mode as a process: the PCM sink on standard output, the controller, the SIGTERM
// and SIGINT sources and the parent watch that stop it, and the main loop.

#include <cstdint>
#include <memory>

#include "capture/PCMSink.h"
#include "capture/SystemAudioCapture.h"
#include "platform/Platform.h"

namespace kelvora {

// How often the capture looks for the loss of its parent: it stops within this (and the stop's
// own time) of the application's death.
inline constexpr Nanos PARENT_POLL_INTERVAL = 250 * NANOS_PER_MILLI;

struct CaptureProcess {
    std::shared_ptr<PCMSink> sink;
    std::shared_ptr<SystemAudioCapture> capture;
    std::shared_ptr<SignalSource> sigterm;
    std::shared_ptr<SignalSource> sigint;
    // Our parent as read at start, and the main-queue timer that compares it with the
    // current one.
    std::int32_t parent = 0;
    std::shared_ptr<Timer> parentWatch;
};

// Everything up to the main loop: sink on `outputFd`, controller, signal sources (installed
// before the signals are ignored), the lifeline watch, start, parent watch. A failed start
// ends the process; a SIGTERM, a SIGINT, a cut lifeline or a new parent stops the capture and
// ends it with status 0 ("stopped" once "started" was written), also when it comes before the
// first frames.
CaptureProcess startCaptureMode(Platform& platform, int outputFd = 1,
                                SystemAudioCapture::Options options = {});

// Capture mode after the system check: sink, controller, signal sources, main loop.
[[noreturn]] void runCaptureMode(Platform& platform);

}  // namespace kelvora
