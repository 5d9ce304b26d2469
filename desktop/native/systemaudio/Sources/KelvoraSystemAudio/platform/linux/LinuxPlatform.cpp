// The real platform on Linux: threads, procfs and the PulseAudio server. Seams without a
// Linux implementation stay empty and the modes answer as they do without permission.

#include "platform/Platform.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora {

Platform makeRealPlatform() {
    Platform p;
    p.dispatch = makeThreadDispatch();
    p.processes = makeLinuxProcesses();
    p.audio = makePulseAudioHardware(p.dispatch);
    return p;
}

}  // namespace kelvora
