#pragma once
// The helper's modes. Each one ends the process itself.

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kelvora {

enum class Mode { watchMic, watchSpeakers, meetingWindows, captureWindow, capture };

// The first present flag in the fixed order --watch-mic, --watch-speakers,
// --meeting-windows, --capture-window, by exact match anywhere in the arguments
// (program name excluded); none of them means capture.
Mode chooseMode(const std::vector<std::string>& args);

[[noreturn]] void runMicWatcher(Platform& platform);
[[noreturn]] void runSpeakerWatcher(Platform& platform);
[[noreturn]] void runMeetingWindows(Platform& platform);
[[noreturn]] void runCaptureWindow(Platform& platform, const std::vector<std::string>& args);
// Capture mode after the system check: sink, controller, signal sources, main loop.
[[noreturn]] void runCaptureMode(Platform& platform);

// The whole entry: SIGPIPE ignored, platform chosen (KELVORA_SIM), mode entered.
[[noreturn]] void runHelper(const std::vector<std::string>& args);

}  // namespace kelvora
