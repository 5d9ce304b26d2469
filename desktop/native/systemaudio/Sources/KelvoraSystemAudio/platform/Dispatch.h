#pragma once
// The dispatch seam: serial queues, delayed cancellable work, repeating timers, signal
// sources, semaphores, a pool for one-off background work, the main loop, the monotonic
// clock and process exit. Two implementations: real threads (ThreadDispatch) and virtual
// time for tests (VirtualDispatch).

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/Clock.h"

namespace kelvora {

using Task = std::function<void()>;

// Thrown by Queue::sync when called from a task of that same queue (it would deadlock).
struct DispatchMisuse : std::logic_error {
    using std::logic_error::logic_error;
};

class WorkItem {
  public:
    virtual ~WorkItem() = default;
    // After cancel() returns the task will not start (one already running finishes).
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class Queue {
  public:
    virtual ~Queue() = default;
    virtual const std::string& label() const = 0;
    // Tasks of one queue run one at a time, in the order they became due.
    virtual void async(Task task) = 0;
    // Runs the task on the queue after everything already queued there, and waits for it.
    virtual void sync(Task task) = 0;
    // Runs the task once the clock reaches `deadline` (an absolute Dispatch::now() value).
    virtual std::shared_ptr<WorkItem> asyncAfter(Nanos deadline, Task task) = 0;
    // True while the calling thread runs a task of this queue.
    virtual bool isCurrent() const = 0;
};

class Timer {
  public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    virtual void cancel() = 0;
};

class Semaphore {
  public:
    virtual ~Semaphore() = default;
    virtual void signal() = 0;
    virtual void wait() = 0;
};

enum class QualityOfService { unspecified, userInteractive };

class Dispatch {
  public:
    virtual ~Dispatch() = default;

    // Monotonic uptime in nanoseconds; never 0, never backwards.
    virtual Nanos now() const = 0;

    // The queue served by runMain().
    virtual std::shared_ptr<Queue> mainQueue() = 0;
    virtual std::shared_ptr<Queue> makeQueue(
        std::string label, QualityOfService qos = QualityOfService::unspecified) = 0;

    // A repeating timer, already running: first fires at `firstDeadline`, then every
    // `interval` after the previous deadline (zero leeway). A handler that runs long delays
    // the next tick; ticks never overlap.
    virtual std::shared_ptr<Timer> makeTimer(std::shared_ptr<Queue> queue, Nanos firstDeadline,
                                             Nanos interval, Task handler) = 0;

    // A source for a signal, already running, whose handler runs on `queue` each time the
    // signal arrives once the signal is ignored with ignoreSignal(). Before that the
    // signal's default action still applies (or, while the signal is held, it waits).
    virtual std::shared_ptr<SignalSource> makeSignalSource(int signo, std::shared_ptr<Queue> queue,
                                                           Task handler) = 0;
    // signal(signo, SIG_IGN), as far as the process is concerned: the default action no
    // longer runs, and sources for the signal keep receiving it. It also releases the signal
    // in the calling thread (platform/HeldSignals.h): one that came while it was held reaches
    // the sources that exist now, so a mode makes its sources first.
    virtual void ignoreSignal(int signo) = 0;

    virtual std::unique_ptr<Semaphore> makeSemaphore(long initial) = 0;

    // Runs a task on a thread of a shared pool (never the main thread).
    virtual void runOnPool(Task task) = 0;

    // Serves the main queue for the rest of the process.
    [[noreturn]] virtual void runMain() = 0;

    // Ends the process with this status.
    [[noreturn]] virtual void exit(int status) = 0;
};

// Ends the process through the runtime (the compiler does not carry [[noreturn]] through a
// virtual call, so this wrapper states it).
[[noreturn]] inline void endProcess(Dispatch& dispatch, int status) {
    dispatch.exit(status);
    std::abort();
}

// endProcess as a callback, for an owner that ends the process when what it runs fails.
inline std::function<void(int status)> processEnder(std::shared_ptr<Dispatch> dispatch) {
    return [dispatch = std::move(dispatch)](int status) { endProcess(*dispatch, status); };
}

}  // namespace kelvora
