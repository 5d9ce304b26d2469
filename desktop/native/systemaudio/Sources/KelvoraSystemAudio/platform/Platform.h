#pragma once
// The set of seams a mode works with, chosen once at start.

#include <memory>
#include <string>

#include "platform/Dispatch.h"
#include "platform/Processes.h"

namespace kelvora {

class AudioHardware;
class ScreenCapture;
class Accessibility;
class Scenario;

struct Platform {
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<AudioHardware> audio;
    std::shared_ptr<ScreenCapture> screen;
    std::shared_ptr<Accessibility> accessibility;
    // Set when the seams are simulated (KELVORA_SIM).
    std::shared_ptr<const Scenario> scenario;
};

// The platform's real implementations (platform/linux/LinuxPlatform.cpp,
// platform/macos/MacPlatform.mm).
Platform makeRealPlatform();

// Every seam simulated, scripted by the scenario; the dispatch runtime is the one given
// (real threads for the binary, virtual time in tests). Throws ScenarioError.
Platform makeSimPlatform(std::shared_ptr<const Scenario> scenario,
                         std::shared_ptr<Dispatch> dispatch);

// What the helper uses: the simulated platform when KELVORA_SIM names a scenario file,
// else the real one. Throws ScenarioError for a bad scenario.
Platform makePlatformFromEnvironment();

}  // namespace kelvora
