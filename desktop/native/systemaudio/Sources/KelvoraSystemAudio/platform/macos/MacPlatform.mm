// The real platform on macOS: libdispatch, libproc, the Core Audio HAL, ScreenCaptureKit
// and the accessibility interface.

#include "platform/Platform.h"
#include "platform/macos/MacSeams.h"

namespace kelvora {

Platform makeRealPlatform() {
    Platform p;
    p.dispatch = makeMacDispatch();
    p.processes = makeMacProcesses();
    p.audio = makeMacAudioHardware(p.dispatch);
    p.screen = makeMacScreenCapture(p.dispatch);
    p.accessibility = makeMacAccessibility(p.dispatch);
    return p;
}

}  // namespace kelvora
