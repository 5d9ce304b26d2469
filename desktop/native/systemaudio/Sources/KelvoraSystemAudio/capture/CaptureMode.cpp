#include "capture/CaptureMode.h"

#include <signal.h>

#include <cstdlib>

namespace kelvora {

CaptureProcess startCaptureMode(Platform& platform, int outputFd,
                                SystemAudioCapture::Options options) {
    CaptureProcess p;
    std::shared_ptr<Dispatch> dispatch = platform.dispatch;
    std::shared_ptr<AudioHardware> hardware = platform.audio;
    p.sink = std::make_shared<PCMSink>(outputFd, [dispatch] { return dispatch->now(); });
    // A failure has written its "error" line and torn the graph down: the process ends.
    if (!options.onFatal) options.onFatal = processEnder(dispatch);
    p.capture = SystemAudioCapture::make(dispatch, hardware, p.sink, std::move(options));

    // The handler keeps the controller alive for the life of the process.
    auto stopHandler = [capture = p.capture, dispatch] {
        // A reader of standard error that has stopped reading cannot hold the stop up either.
        stopEventLinesWithin(SystemAudioCapture::STOP_WRITE_GRACE);
        capture->stop();
        endProcess(*dispatch, 0);
    };
    auto main = dispatch->mainQueue();
    p.sigterm = dispatch->makeSignalSource(SIGTERM, main, stopHandler);
    p.sigint = dispatch->makeSignalSource(SIGINT, main, stopHandler);
    // Only now do the signals stop reaching their default action.
    dispatch->ignoreSignal(SIGTERM);
    dispatch->ignoreSignal(SIGINT);

    p.capture->start();
    return p;
}

void runCaptureMode(Platform& platform) {
    // Lives until the process exits.
    static CaptureProcess process;
    process = startCaptureMode(platform);
    platform.dispatch->runMain();
    std::abort();  // runMain never returns
}

}  // namespace kelvora
