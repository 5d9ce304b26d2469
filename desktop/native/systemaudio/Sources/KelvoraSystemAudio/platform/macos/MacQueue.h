#pragma once
// What the other macOS bindings need of MacDispatch's queues (Objective-C++ only): the
// libdispatch queue behind one of our queues, and running a platform callback as a task of
// that queue, so that Queue::isCurrent and the sync-misuse check hold inside it.

#include <dispatch/dispatch.h>

#include "platform/Dispatch.h"

namespace kelvora {

// The libdispatch queue of a queue made by makeMacDispatch(); nil for any other queue.
dispatch_queue_t macDispatchQueueOf(const Queue& queue);

// While alive, the calling thread counts as running a task of `queue`.
class AsTaskOf {
  public:
    explicit AsTaskOf(const Queue& queue);
    ~AsTaskOf();
    AsTaskOf(const AsTaskOf&) = delete;
    AsTaskOf& operator=(const AsTaskOf&) = delete;
};

// Reports the exception being handled and ends the process: a task that throws out of a
// libdispatch queue would otherwise end it with no word.
[[noreturn]] void taskThrew(const Queue& queue) noexcept;

// Runs `f` on the calling thread (which the platform is serving for `queue`) as a task of
// `queue`. A template so that the I/O path calls it without making a std::function.
template <class F>
void runAsTaskOf(const Queue& queue, F&& f) noexcept {
    AsTaskOf scope(queue);
    try {
        f();
    } catch (...) {
        taskThrew(queue);
    }
}

}  // namespace kelvora
