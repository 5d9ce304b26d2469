#include <signal.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "app/Modes.h"
#include "capture/CaptureMode.h"
#include "core/Arguments.h"
#include "core/Events.h"
#include "mic/MicWatcher.h"
#include "platform/HeldSignals.h"
#include "platform/sim/Scenario.h"
#include "speakers/SpeakerWatcher.h"
#include "windows/CaptureWindow.h"
#include "windows/MeetingSnapshot.h"

namespace kelvora {

namespace {

// The one-shot modes have no stop of their own: a signal ends them by its default action.
void releaseStopSignals() {
    releaseSignal(SIGTERM);
    releaseSignal(SIGINT);
}

}  // namespace

Mode chooseMode(const std::vector<std::string>& args) {
    static constexpr std::array<std::pair<std::string_view, Mode>, 4> kFlags{{
        {"--watch-mic", Mode::watchMic},
        {"--watch-speakers", Mode::watchSpeakers},
        {"--meeting-windows", Mode::meetingWindows},
        {"--capture-window", Mode::captureWindow},
    }};
    const Arguments arguments(args);
    for (const auto& [flag, mode] : kFlags) {
        if (arguments.has(flag)) return mode;
    }
    return Mode::capture;
}

void runHelper(const std::vector<std::string>& args) {
    // First, in every mode: a write to a closed pipe fails instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);

    Platform platform;
    try {
        platform = makePlatformFromEnvironment();
    } catch (const ScenarioError& e) {
        emit("error",
             {{"code", Field::string("simulation_invalid")}, {"message", Field::string(e.what())}});
        ::_exit(2);
    }

    switch (chooseMode(args)) {
        case Mode::watchMic:
            runMicWatcher(platform);
        case Mode::watchSpeakers:
            runSpeakerWatcher(platform);
        case Mode::meetingWindows:
            releaseStopSignals();
            runMeetingWindows(platform);
        case Mode::captureWindow:
            releaseStopSignals();
            runCaptureWindow(platform, args);
        case Mode::capture:
            break;
    }

    if (!platform.processes->isOperatingSystemAtLeast({15, 0, 0})) {
        emit(
            "error",
            {{"code", Field::string("unsupported_os")},
             {"message",
              Field::string("Native system-audio capture requires macOS 15 (Sequoia) or later.")}});
        endProcess(*platform.dispatch, 1);
    }
    runCaptureMode(platform);
}

}  // namespace kelvora
