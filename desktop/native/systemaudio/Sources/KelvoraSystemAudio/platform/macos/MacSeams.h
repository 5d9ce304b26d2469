#pragma once
// Factories of the macOS seam implementations, one per binding file; MacPlatform.mm puts
// them together.

#include <memory>

#include "platform/Accessibility.h"
#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"
#include "platform/Processes.h"
#include "platform/ScreenCapture.h"

namespace kelvora {

std::shared_ptr<Dispatch> makeMacDispatch();    // MacDispatch.mm
std::shared_ptr<Processes> makeMacProcesses();  // MacProcesses.mm
std::shared_ptr<AudioHardware> makeMacAudioHardware(
    std::shared_ptr<Dispatch> dispatch);  // MacAudioHardware.mm
std::shared_ptr<ScreenCapture> makeMacScreenCapture(std::shared_ptr<Dispatch> dispatch);
std::shared_ptr<Accessibility> makeMacAccessibility(std::shared_ptr<Dispatch> dispatch);

}  // namespace kelvora
