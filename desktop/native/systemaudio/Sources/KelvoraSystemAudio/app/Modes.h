#pragma once
// The helper's entry: the mode table and the choice of mode. Each mode ends the process
// itself.

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kelvora {

enum class Mode { watchMic, watchSpeakers, meetingWindows, captureWindow, capture };

// The first present flag in the fixed order --watch-mic, --watch-speakers,
// --meeting-windows, --capture-window, by exact match anywhere in the arguments
// (program name excluded) except as the value of --expect-title or --max-side; none of them
// means capture.
Mode chooseMode(const std::vector<std::string>& args);

// The whole entry: SIGPIPE ignored, platform chosen (KELVORA_SIM), mode entered. SIGTERM and
// SIGINT arrive held (main() holds them first thing): the long-running modes take them over,
// the one-shot modes release them to their default action.
[[noreturn]] void runHelper(const std::vector<std::string>& args);

}  // namespace kelvora
