#pragma once
// The --watch-speakers mode: twice a second, the texts of the meeting windows of running
// Zoom, Teams and Chromium-browser (Meet) processes, one "snapshot" line per application
// whose reading changed and one "read" line per tick, on standard output.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/Dispatch.h"
#include "platform/Platform.h"
#include "speakers/AccessibilityWalk.h"
#include "speakers/MeetingApps.h"

namespace kelvora {

inline constexpr Nanos SPEAKER_TICK_INTERVAL = 500 * NANOS_PER_MILLI;
inline constexpr float SPEAKER_MESSAGING_TIMEOUT_SECONDS = 0.25f;
inline constexpr std::chrono::milliseconds SPEAKER_WALK_TIME_LIMIT{300};

struct SpeakerWatcherOptions {
    int outputFd = 1;     // where the lines go
    WallClock wallClock;  // the walks' deadlines; default: the system clock
};

// What keeps the watcher running: its timer and its two signal sources.
struct SpeakerWatcherSources {
    std::shared_ptr<Timer> timer;
    std::vector<std::shared_ptr<SignalSource>> signals;
};

// Installs the tick (first one at once), the SIGTERM and SIGINT sources and the lifeline
// watch; the caller then serves the main loop. Ends the process itself (status 0) when the
// parent goes, a signal comes or the lifeline is cut.
SpeakerWatcherSources startSpeakerWatcher(Platform& platform, SpeakerWatcherOptions options = {});

// `{"event":"snapshot","app":"<app>","pid":<pid>,"windows":[<windows>]}`, no line feed.
std::string snapshotLine(MeetingApp app, std::int32_t pid, const std::vector<std::string>& windows);

// Whether two lines are canonically equivalent texts. Only the stretch between the first
// and the last difference is normalised, so a changed window of thousands of records costs
// a byte comparison and a little normalisation rather than two full passes.
bool sameLine(std::string_view a, std::string_view b);

// The visit limit of each meeting window's walk, in the order the windows come, kept from one
// reading of an application to the next (see nextVisitLimit).
using VisitLimits = std::vector<std::size_t>;

// Reads one running meeting application: its meeting windows and their walks, left
// unfinished once `stopped` says so. With `limits`, each walk keeps to its window's limit and
// leaves the limit for the next reading.
std::string snapshot(Accessibility& ax, const RunningApplication& application, MeetingApp kind,
                     const WallClock& clock, const StopCheck& stopped = {},
                     VisitLimits* limits = nullptr);

// The --watch-speakers mode.
[[noreturn]] void runSpeakerWatcher(Platform& platform);

}  // namespace kelvora
