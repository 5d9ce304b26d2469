#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/Clock.h"
#include "platform/Platform.h"
#include "platform/UnavailableSeams.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/SimScreenCapture.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora {

std::shared_ptr<AudioHardware> unavailableAudioHardware() {
    return std::make_shared<UnavailableAudioHardware>();
}
std::shared_ptr<ScreenCapture> unavailableScreenCapture() {
    return std::make_shared<UnavailableScreenCapture>();
}
std::shared_ptr<Accessibility> unavailableAccessibility() {
    return std::make_shared<UnavailableAccessibility>();
}

Platform makeSimPlatform(std::shared_ptr<const Scenario> scenario,
                         std::shared_ptr<Dispatch> dispatch) {
    scenario->root().allowOnly(
        {"description", "os", "processes", "audio", "screen", "accessibility"});
    Platform p;
    p.dispatch = std::move(dispatch);
    p.processes = std::make_shared<SimProcesses>(*scenario, p.dispatch);
    p.audio = SimAudioHardware::fromScenario(*scenario, p.dispatch);
    p.screen = std::make_shared<SimScreenCapture>(*scenario, p.dispatch);
    p.accessibility = std::make_shared<SimAccessibility>(*scenario, p.dispatch);
    return p;
}

Platform makePlatformFromEnvironment() {
    const char* path = std::getenv("KELVORA_SIM");
    if (path == nullptr || *path == '\0') return makeRealPlatform();
    auto scenario = Scenario::load(path);
    Platform p = makeSimPlatform(scenario, makeThreadDispatch());
    // A system slow to bring the helper's services up: the entry waits before the mode starts,
    // the moment in which a stop must already wait for the mode's handler.
    if (auto os = scenario->section("os")) {
        if (auto delay = os->get("startDelay")) {
            const std::uint64_t nanos = delay->asSecondsNanos();
            if (nanos > 60 * NANOS_PER_SECOND) delay->fail("expected seconds from 0 to 60");
            std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
        }
    }
    return p;
}

}  // namespace kelvora
