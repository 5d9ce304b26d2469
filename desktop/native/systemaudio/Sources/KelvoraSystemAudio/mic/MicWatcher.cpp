#include "mic/MicWatcher.h"

#include <signal.h>

#include <cstdlib>

#include "core/Events.h"
#include "core/JsonLine.h"
#include "core/Lifeline.h"

namespace kelvora {

std::string micUsersJson(const std::vector<MicUser>& users) {
    std::string out;
    JsonLine json(out);
    json.beginArray();
    for (const auto& user : users)
        json.rawElement(user.json());
    json.endArray();
    return out;
}

std::shared_ptr<MicWatcher> startMicWatcher(Platform& platform) {
    if (!platform.processes->isOperatingSystemAtLeast(MIC_WATCH_MIN_OS)) {
        emit("error",
             {{"code", Field::string("unsupported_os")},
              {"message", Field::string("Microphone watching requires macOS 14.2 or later.")}});
        endProcess(*platform.dispatch, 1);
    }
    auto watcher = std::make_shared<MicWatcher>();
    watcher->parent = platform.processes->ownParent();
    watcher->lastReported = std::make_shared<std::optional<std::vector<MicUser>>>();

    auto dispatch = platform.dispatch;
    auto processes = platform.processes;
    auto audio = platform.audio;
    auto main = dispatch->mainQueue();
    const std::int32_t parent = watcher->parent;
    auto last = watcher->lastReported;
    watcher->timer = dispatch->makeTimer(main, dispatch->now(), NANOS_PER_SECOND, [=] {
        // Re-parented: the application that started us is gone.
        if (processes->ownParent() != parent) endProcess(*dispatch, 0);
        auto users = micUsers(*audio, *processes);
        if (*last && **last == users) return;
        emit("mic", {{"users", Field::raw(micUsersJson(users))}});
        *last = std::move(users);
    });

    const Task end = [dispatch] { endProcess(*dispatch, 0); };
    // Sources first: a signal held since the entry reaches them when it is ignored.
    for (int sig : {SIGTERM, SIGINT})
        watcher->signalSources.push_back(dispatch->makeSignalSource(sig, main, end));
    for (int sig : {SIGTERM, SIGINT})
        dispatch->ignoreSignal(sig);
    // The application's end, or its own cut of the lifeline, ends the watcher as SIGTERM does.
    watchLifelineFromEnvironment([main, end] { main->async(end); });
    return watcher;
}

void runMicWatcher(Platform& platform) {
    // Kept for the life of the process: the timer and the signal sources live in it.
    const auto watcher = startMicWatcher(platform);
    platform.dispatch->runMain();
    std::abort();  // runMain does not return
}

}  // namespace kelvora
