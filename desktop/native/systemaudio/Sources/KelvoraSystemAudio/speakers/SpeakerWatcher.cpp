#include "speakers/SpeakerWatcher.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "core/Events.h"
#include "core/JsonLine.h"
#include "core/Lifeline.h"
#include "core/Unicode.h"
#include "speakers/WebAccessibility.h"

namespace kelvora {

namespace {

struct LastLine {
    MeetingApp app;
    std::string line;
};

struct WatcherState {
    std::int32_t parent = 0;
    std::optional<bool> lastTrusted;
    std::map<std::int32_t, LastLine> lastLines;
    std::map<std::int32_t, VisitLimits> visitLimits;  // of the applications read last tick
    // Set by SIGTERM or SIGINT as soon as it comes, while a tick may still be reading.
    std::atomic<bool> signalled{false};
};

// One line, line feed included, in one write; a failed write is dropped (the reader went
// away, and the parent check will end us).
void writeLine(int fd, std::string line) {
    line += '\n';
    writeAll(fd, line.data(), line.size());
}

std::string windowText(const std::string& title, const std::vector<std::string>& nodes) {
    std::size_t size = 32 + title.size();
    for (const auto& n : nodes)
        size += n.size() + 1;
    std::string out;
    out.reserve(size);
    JsonLine json(out);
    json.beginObject().member("title", title).beginArray("nodes");
    for (const auto& node : nodes)
        json.rawElement(node);
    json.endArray().endObject();
    return out;
}

// No mode outlives the desktop application: once the parent is gone, the browsers are
// switched back and the process ends, writing nothing more.
void endIfOrphaned(Platform& p, const WatcherState& state) {
    if (p.processes->ownParent() == state.parent) return;
    restoreWebAccessibility(p.accessibility.get());
    endProcess(*p.dispatch, 0);
}

void tick(Platform& p, const SpeakerWatcherOptions& options, WatcherState& state) {
    endIfOrphaned(p, state);
    // The reading of a large or slow tree gives way to the end of the watcher at once.
    const StopCheck stopped = [&p, &state] {
        return state.signalled.load() || p.processes->ownParent() != state.parent;
    };

    const bool trusted = p.accessibility->isProcessTrusted();
    if (!state.lastTrusted || *state.lastTrusted != trusted) {
        std::string ax;
        JsonLine(ax)
            .beginObject()
            .member("event", "ax")
            .raw("trusted", trusted ? "true" : "false")
            .endObject();
        writeLine(options.outputFd, std::move(ax));
        emit("ax", {{"trusted", Field::raw(trusted ? "true" : "false")}});
        state.lastLines.clear();
    }
    state.lastTrusted = trusted;
    if (!trusted) return;

    Accessibility& ax = *p.accessibility;
    std::set<std::int32_t> seen;
    for (const auto& application : ax.runningApplications()) {
        const auto kind = classifyBundle(application.bundleIdentifier);
        if (!kind) continue;
        const std::int32_t pid = application.processIdentifier;
        seen.insert(pid);
        std::string line =
            snapshot(ax, application, *kind, options.wallClock, stopped, &state.visitLimits[pid]);
        if (stopped()) {
            // What was read is cut short: it is not written. A signal's handler ends the
            // process once this tick has returned.
            endIfOrphaned(p, state);
            return;
        }
        // An application that ended while it was read left its reading cut short: the next
        // tick reports it gone instead.
        if (ax.applicationEnded(pid)) continue;
        auto it = state.lastLines.find(pid);
        if (it != state.lastLines.end() && sameLine(it->second.line, line)) continue;
        writeLine(options.outputFd, line);
        state.lastLines[pid] = LastLine{*kind, std::move(line)};
    }

    for (auto it = state.lastLines.begin(); it != state.lastLines.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        writeLine(options.outputFd, snapshotLine(it->second.app, it->first, {}));
        it = state.lastLines.erase(it);
    }

    for (auto it = state.visitLimits.begin(); it != state.visitLimits.end();)
        it = seen.count(it->first) != 0 ? std::next(it) : state.visitLimits.erase(it);

    std::string read;
    JsonLine json(read);
    json.beginObject().member("event", "read").beginArray("pids");
    for (const std::int32_t pid : seen)
        json.element(pid);
    json.endArray().endObject();
    writeLine(options.outputFd, std::move(read));

    pruneEnabledBrowsers(seen);
}

}  // namespace

bool sameLine(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalisation never reaches across an ASCII character: it is a starter that composes
    // with nothing before it, and no byte of a multi-byte sequence is ASCII. So the common
    // text before the last ASCII character ahead of the first difference, and after the
    // first ASCII character behind the last one, can be left out.
    const auto ascii = [](std::string_view s, std::size_t i) {
        return i < s.size() && static_cast<unsigned char>(s[i]) < 0x80;
    };
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t start = 0;
    while (start < shorter && a[start] == b[start])
        ++start;
    while (start > 0 && !(ascii(a, start) && ascii(b, start)))
        --start;
    std::size_t tail = 0;
    while (tail < shorter - start && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    while (tail > 0 && !ascii(a, a.size() - tail))
        --tail;
    return canonicallyEqual(a.substr(start, a.size() - tail - start),
                            b.substr(start, b.size() - tail - start));
}

std::string snapshotLine(MeetingApp app, std::int32_t pid,
                         const std::vector<std::string>& windows) {
    std::string line;
    JsonLine json(line);
    json.beginObject().member("event", "snapshot").member("app", rawValue(app)).member("pid", pid);
    json.beginArray("windows");
    for (const auto& window : windows)
        json.rawElement(window);
    json.endArray().endObject();
    return line;
}

std::string snapshot(Accessibility& ax, const RunningApplication& application, MeetingApp kind,
                     const WallClock& clock, const StopCheck& stopped, VisitLimits* limits) {
    const std::int32_t pid = application.processIdentifier;
    const Element app = ax.createApplication(pid);
    ax.setMessagingTimeout(app, SPEAKER_MESSAGING_TIMEOUT_SECONDS);
    std::vector<Element> windows;
    {
        AXCopy answer = ax.copyAttributeValue(app, axattr::windows);
        windows = takeElements(answer.get());
    }

    std::vector<std::string> texts;
    for (auto& window : windows) {
        if (stopped && stopped()) break;
        const std::string title = textByRule(ax.copyAttributeValue(window, axattr::title).get());
        if (!isMeetingWindowTitle(kind, title)) continue;
        Element root;
        if (kind == MeetingApp::meet) {
            enableWebAccessibility(ax, app, pid);
            root = webArea(ax, std::move(window), stopped);
            if (!root) continue;  // tried again at the next reading
        } else {
            root = std::move(window);
        }
        Walk walk;
        walk.accessibility = &ax;
        walk.clock = clock;
        const auto start = clock();
        walk.deadline = start + SPEAKER_WALK_TIME_LIMIT;
        walk.stopped = stopped;
        const std::size_t place = texts.size();
        if (limits != nullptr && place < limits->size()) walk.maxVisits = (*limits)[place];
        walk.visit(root, -1, 0);
        if (limits != nullptr) {
            limits->resize(std::max(limits->size(), place + 1), walk.maxVisits);
            (*limits)[place] = nextVisitLimit(walk, clock() - start, SPEAKER_WALK_TIME_LIMIT);
        }
        texts.push_back(windowText(title, walk.nodes));
    }
    if (limits != nullptr) limits->resize(texts.size());
    return snapshotLine(kind, pid, texts);
}

SpeakerWatcherSources startSpeakerWatcher(Platform& platform, SpeakerWatcherOptions options) {
    if (!options.wallClock) options.wallClock = [] { return std::chrono::system_clock::now(); };
    Platform p = platform;  // the handlers keep their own references to the seams

    auto state = std::make_shared<WatcherState>();
    state->parent = p.processes->ownParent();

    // Requests still waiting give way to the end of the watcher at once, too.
    p.accessibility->setStopCheck(
        [processes = p.processes, weak = std::weak_ptr<WatcherState>(state)] {
            const auto s = weak.lock();
            return !s || s->signalled.load() || processes->ownParent() != s->parent;
        });

    auto main = p.dispatch->mainQueue();
    SpeakerWatcherSources sources;
    sources.timer =
        p.dispatch->makeTimer(main, p.dispatch->now(), SPEAKER_TICK_INTERVAL,
                              [p, options, state]() mutable { tick(p, options, *state); });
    // The signals arrive on a queue of their own, so that a tick still reading learns of them
    // at once; the switch-off and the exit run on the main queue, between ticks.
    auto signals = p.dispatch->makeQueue("speakers.signals");
    const Task end = [p, main, state] {
        state->signalled.store(true);
        main->async([p] {
            restoreWebAccessibility(p.accessibility.get());
            endProcess(*p.dispatch, 0);
        });
    };
    // Sources first: a signal held since the entry reaches them when it is ignored.
    for (const int sig : {SIGTERM, SIGINT})
        sources.signals.push_back(p.dispatch->makeSignalSource(sig, signals, end));
    for (const int sig : {SIGTERM, SIGINT})
        p.dispatch->ignoreSignal(sig);
    // The application's end, or its own cut of the lifeline, ends the watcher as SIGTERM does
    // (the end is thread-safe: a flag, then the main queue).
    watchLifelineFromEnvironment(end);
    return sources;
}

void runSpeakerWatcher(Platform& platform) {
    const SpeakerWatcherSources sources = startSpeakerWatcher(platform);
    platform.dispatch->runMain();
    std::abort();  // runMain never returns
}

}  // namespace kelvora
