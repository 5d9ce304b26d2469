// The real platform on Linux: threads, procfs, the PulseAudio server, the X11 display and the
// AT-SPI accessibility bus. Without a display there is no screen seam and the window modes
// answer as they do without permission; without an accessibility bus the speaker watcher
// reports itself untrusted.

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
    p.screen = makeX11ScreenCapture(p.dispatch);
    p.accessibility = makeAtspiAccessibility();
    return p;
}

}  // namespace kelvora
