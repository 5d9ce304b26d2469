// The real platform on Linux: threads, procfs, the PulseAudio server, the X11 display and the
// AT-SPI accessibility bus. Without a display the screen seam is the unavailable one and the
// window modes answer as they do without permission; without an accessibility bus the speaker
// watcher reports itself untrusted.

#include "platform/Platform.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora {

Platform makeRealPlatform() {
    Platform p;
    p.dispatch = makeThreadDispatch();
    p.processes = makeLinuxProcesses();
    p.audio = makePulseAudioHardware(p.dispatch);
    if (auto screen = makeX11ScreenCapture(p.dispatch)) p.screen = std::move(screen);
    if (auto accessibility = makeAtspiAccessibility()) p.accessibility = std::move(accessibility);
    return p;
}

}  // namespace kelvora
