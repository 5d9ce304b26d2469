// Placeholder until this mode is built: a clear error line and status 1.
#include "core/Events.h"
#include "core/Modes.h"

namespace kelvora {

void runSpeakerWatcher(Platform& platform) {
    emit("error", {{"code", Field::string("not_implemented")},
                   {"message", Field::string("This mode is not available in this build.")}});
    endProcess(*platform.dispatch, 1);
}

}  // namespace kelvora
