#pragma once
// The --watch-mic mode: once a second, the input-using processes, written as a "mic" event
// line whenever they differ from the last ones written.

#include <memory>
#include <optional>
#include <vector>

#include "mic/MicUsers.h"
#include "platform/Platform.h"

namespace kelvora {

// What the mode keeps for the life of the process.
struct MicWatcher {
    std::int32_t parent = 0;
    // The list last written; absent before the first tick. Shared with the tick.
    std::shared_ptr<std::optional<std::vector<MicUser>>> lastReported;
    std::shared_ptr<Timer> timer;
    std::vector<std::shared_ptr<SignalSource>> signalSources;
};

// The first system whose audio process objects (the list of processes, their input flag,
// PID and bundle identifier) can be relied on: they came with process taps in 14.2. On an
// older system an empty list would read as "nobody uses the microphone".
inline constexpr OsVersion MIC_WATCH_MIN_OS{14, 2, 0};

// Everything but the main loop: the parent read once, the 1-second timer on the main queue
// (first tick at once), SIGTERM, SIGINT and a cut lifeline ending the process with status 0. On a
// system older than MIC_WATCH_MIN_OS, one "unsupported_os" error line instead, and status 1.
std::shared_ptr<MicWatcher> startMicWatcher(Platform& platform);

// The "users" field: the users' JSON objects in list order, in brackets.
std::string micUsersJson(const std::vector<MicUser>& users);

// The --watch-mic mode.
[[noreturn]] void runMicWatcher(Platform& platform);

}  // namespace kelvora
