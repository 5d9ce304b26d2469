#include "capture/CaptureMode.h"

#include <signal.h>

#include <cstdlib>

#include "core/Lifeline.h"

namespace kelvora {

CaptureProcess startCaptureMode(Platform& platform, int outputFd,
                                SystemAudioCapture::Options options) {
    CaptureProcess p;
    // Read first, so that a parent that dies while the capture starts is still noticed.
    p.parent = platform.processes->ownParent();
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
        // "stopped" answers "started": a stop before the first frames writes neither, and
        // still ends with status 0.
        capture->stop();
        endProcess(*dispatch, 0);
    };
    auto main = dispatch->mainQueue();
    p.sigterm = dispatch->makeSignalSource(SIGTERM, main, stopHandler);
    p.sigint = dispatch->makeSignalSource(SIGINT, main, stopHandler);
    // Only now do the signals stop reaching their default action; one held since the entry
    // reaches the handler.
    dispatch->ignoreSignal(SIGTERM);
    dispatch->ignoreSignal(SIGINT);
    // The application's end, or its own cut of the lifeline, stops the capture as SIGTERM
    // does; the handler waits for the start below, as a signal's does.
    watchLifelineFromEnvironment([main, stopHandler] { main->async(stopHandler); });

    p.capture->start();

    // An application that dies without signalling us (SIGKILL, a crash) leaves us re-parented;
    // nobody would end an orphan recording everything the computer plays, so it stops as a
    // SIGTERM would stop it.
    p.parentWatch =
        dispatch->makeTimer(main, dispatch->now() + PARENT_POLL_INTERVAL, PARENT_POLL_INTERVAL,
                            [processes = platform.processes, parent = p.parent, stopHandler] {
                                if (processes->ownParent() != parent) stopHandler();
                            });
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
