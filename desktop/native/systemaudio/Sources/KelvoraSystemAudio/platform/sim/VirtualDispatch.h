#pragma once
// Dispatch on virtual time, for tests. Single-threaded: nothing runs until the test
// advances the clock, and then every due task runs in deadline order (ties in the order
// they were scheduled), the clock reading each task's deadline while it runs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/Dispatch.h"

namespace kelvora {

// Thrown by VirtualDispatch::exit: the process would end here with `status`.
struct SimulatedExit {
    int status;
};

class VirtualDispatch final : public Dispatch,
                              public std::enable_shared_from_this<VirtualDispatch> {
  public:
    static std::shared_ptr<VirtualDispatch> make(Nanos start = 1000 * NANOS_PER_SECOND);

    // Runs everything due up to `deadline`, then sets the clock to it.
    void runUntil(Nanos deadline);
    void advance(Nanos by) { runUntil(now_ + by); }
    // Runs what is due now (work queued by async()).
    void runReady() { runUntil(now_); }
    // Runs until nothing is scheduled or `limit` has passed; returns tasks run.
    std::size_t runUntilIdle(Nanos limit = 3600 * NANOS_PER_SECOND);

    // Delivers a signal as the kernel would: to its sources if ignored, else the process
    // ends (SimulatedExit with 128 + signo), unless it is held: then it waits for
    // ignoreSignal().
    void raise(int signo);
    // Holds the signal back as the helper's entry does (platform/HeldSignals.h).
    void holdSignal(int signo) { held_.insert(signo); }

    std::size_t pendingTasks() const { return entries_.size(); }
    // Tasks run since the runtime was made (timer ticks included).
    std::uint64_t tasksRun() const { return tasksRun_; }
    std::optional<Nanos> nextDeadline() const;
    bool isIgnored(int signo) const { return ignored_.count(signo) != 0; }
    // runMain() gives up (DispatchMisuse) once virtual time passes this far from its call.
    void setRunMainLimit(Nanos limit) { runMainLimit_ = limit; }

    Nanos now() const override { return now_; }
    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;
    std::shared_ptr<Timer> makeTimer(std::shared_ptr<Queue> queue, Nanos firstDeadline,
                                     Nanos interval, Task handler) override;
    std::shared_ptr<SignalSource> makeSignalSource(int signo, std::shared_ptr<Queue> queue,
                                                   Task handler) override;
    void ignoreSignal(int signo) override;
    std::unique_ptr<Semaphore> makeSemaphore(long initial) override;
    void runOnPool(Task task) override;
    [[noreturn]] void runMain() override;
    [[noreturn]] void exit(int status) override;

    // Internal, used by the queues and sources of this runtime.
    struct Entry {
        Nanos deadline;
        std::uint64_t seq;
        const void* queue;  // identity of the queue it runs on
        Task task;
    };
    std::uint64_t schedule(Nanos deadline, const void* queue, Task task);
    // Runs the tasks of `queue` that are due now, in order (what a sync must wait for).
    void drainDue(const void* queue);
    void runEntry(Entry e);
    bool isCurrent(const void* queue) const;

  private:
    explicit VirtualDispatch(Nanos start) : now_(start) {}

    Nanos now_;
    std::uint64_t seq_ = 0;
    std::uint64_t tasksRun_ = 0;
    std::map<std::pair<Nanos, std::uint64_t>, Entry> entries_;
    std::vector<const void*> current_;
    std::set<int> ignored_;
    std::set<int> held_;
    std::set<int> pending_;  // raised while held
    std::multimap<int, std::weak_ptr<SignalSource>> signalSources_;
    std::shared_ptr<Queue> main_;
    Nanos runMainLimit_ = 24 * 3600 * NANOS_PER_SECOND;
    int poolTag_ = 0;  // address used as the pool's queue identity
};

}  // namespace kelvora
