#pragma once
// Dispatch on real threads: one worker thread per serial queue, one timer thread for
// delayed work and timers, a self-pipe thread for signal sources, and the main queue
// served by the thread that calls runMain().

#include <memory>

#include "platform/Dispatch.h"

namespace kelvora {

std::shared_ptr<Dispatch> makeThreadDispatch();

}  // namespace kelvora
