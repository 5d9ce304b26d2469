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

// The null objects of the seams a platform may lack (platform/Unavailable*.h): they answer
// as the system does without permission.
std::shared_ptr<AudioHardware> unavailableAudioHardware();
std::shared_ptr<ScreenCapture> unavailableScreenCapture();
std::shared_ptr<Accessibility> unavailableAccessibility();

// No seam is ever null: one the platform lacks is its null object.
struct Platform {
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<AudioHardware> audio = unavailableAudioHardware();
    std::shared_ptr<ScreenCapture> screen = unavailableScreenCapture();
    std::shared_ptr<Accessibility> accessibility = unavailableAccessibility();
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
