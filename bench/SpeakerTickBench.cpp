// One trusted tick of the speaker watcher over a Zoom meeting window of 4000 recordable
// elements, with simulated requests that cost nothing: the time per tick and the bytes it
// writes, for a tick whose reading is unchanged (only the read line goes out) and for one
// where a text changed (the whole snapshot line goes out).

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/Events.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/VirtualDispatch.h"
#include "speakers/SpeakerWatcher.h"

namespace kelvora {
namespace {

std::shared_ptr<SimNode> node(const char* role, const char* attribute, std::string text) {
    auto n = std::make_shared<SimNode>();
    n->attributes["AXRole"] = role;
    n->attributes[attribute] = std::move(text);
    return n;
}

// The window (titled) and 40 untitled groups of static texts: 4000 recordable elements.
std::shared_ptr<SimNode> meetingWindow() {
    auto window = node("AXWindow", "AXTitle", "Zoom Meeting");
    int made = 1;
    for (int g = 0; g < 40; ++g) {
        auto group = std::make_shared<SimNode>();
        group->attributes["AXRole"] = "AXGroup";
        for (int i = 0; i < 100 && made < 4000; ++i, ++made) {
            auto text = node("AXStaticText", "AXValue", "Participant " + std::to_string(made));
            text->attributes["AXDOMClassList"] = nlohmann::json::array({"tile", "name"});
            group->children.push_back(std::move(text));
        }
        window->children.push_back(std::move(group));
    }
    return window;
}

struct Rig {
    std::shared_ptr<VirtualDispatch> d = VirtualDispatch::make();
    std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>(d);
    std::shared_ptr<SimProcesses> processes = std::make_shared<SimProcesses>();
    std::shared_ptr<SimNode> window = meetingWindow();
    Platform platform;
    SpeakerWatcherSources sources;
    int out = ::memfd_create("speaker-tick-out", MFD_CLOEXEC);
    int err = ::memfd_create("speaker-tick-err", MFD_CLOEXEC);
    int previousEventFd = eventFd();

    Rig() {
        processes->setOwnParent(1);
        SimApplication zoom;
        zoom.pid = 812;
        zoom.bundle = "us.zoom.xos";
        zoom.windows = {window};
        ax->addApplication(zoom);
        platform.dispatch = d;
        platform.processes = processes;
        platform.accessibility = ax;
        setEventFdForTesting(err);
        SpeakerWatcherOptions options;
        options.outputFd = out;
        sources = startSpeakerWatcher(platform, options);
        d->runReady();  // the first tick: ax line and the first snapshot
        written();
    }
    ~Rig() {
        setEventFdForTesting(previousEventFd);
        ::close(out);
        ::close(err);
    }

    // Bytes written since the last call (the file is emptied each time).
    std::size_t written() {
        struct stat st {};
        ::fstat(out, &st);
        ::ftruncate(out, 0);
        ::lseek(out, 0, SEEK_SET);
        return static_cast<std::size_t>(st.st_size);
    }
};

void runTicks(benchmark::State& state, bool change) {
    Rig rig;
    auto& firstText = rig.window->children[0]->children[0]->attributes["AXValue"];
    std::size_t bytes = 0, ticks = 0;
    for (auto _ : state) {
        if (change) firstText = "Participant " + std::to_string(ticks);
        rig.d->advance(SPEAKER_TICK_INTERVAL);
        state.PauseTiming();
        bytes += rig.written();
        ++ticks;
        state.ResumeTiming();
    }
    state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(ticks);
    if (rig.ax->liveHandles() != 0) state.SkipWithError("element handles leaked");
}

void BM_TrustedTickUnchanged(benchmark::State& state) {
    runTicks(state, false);
}
void BM_TrustedTickChanged(benchmark::State& state) {
    runTicks(state, true);
}

BENCHMARK(BM_TrustedTickUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrustedTickChanged)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora

BENCHMARK_MAIN();
