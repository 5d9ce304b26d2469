#include <cstdlib>
#include <string>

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
    return makeSimPlatform(Scenario::load(path), makeThreadDispatch());
}

}  // namespace kelvora
