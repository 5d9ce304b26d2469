#pragma once
// Capture mode as a process: the PCM sink on standard output, the controller, the SIGTERM
// and SIGINT sources that stop it, and the main loop.

#include <memory>

#include "capture/PCMSink.h"
#include "capture/SystemAudioCapture.h"
#include "platform/Platform.h"

namespace kelvora {

struct CaptureProcess {
    std::shared_ptr<PCMSink> sink;
    std::shared_ptr<SystemAudioCapture> capture;
    std::shared_ptr<SignalSource> sigterm;
    std::shared_ptr<SignalSource> sigint;
};

// Everything up to the main loop: sink on `outputFd`, controller, signal sources (installed
// before the signals are ignored), start. A failed start ends the process.
CaptureProcess startCaptureMode(Platform& platform, int outputFd = 1,
                                SystemAudioCapture::Options options = {});

// Capture mode after the system check: sink, controller, signal sources, main loop.
[[noreturn]] void runCaptureMode(Platform& platform);

}  // namespace kelvora
