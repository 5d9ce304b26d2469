// The dispatch seam on libdispatch. Every task runs inside a wrapper that records which of
// our queues the thread is serving, so that Queue::sync onto the queue the caller is already
// on throws DispatchMisuse instead of deadlocking, as the other runtimes do.

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "platform/HeldSignals.h"
#include "platform/macos/MacQueue.h"
#include "platform/macos/MacSeams.h"

namespace kelvora {
namespace {

void neverFires(CFRunLoopTimerRef, void*) {}

// The queues whose tasks the calling thread is running, innermost last (a sync task runs
// on the caller's thread, inside the caller's task). Plain thread-locals of fixed size: the
// I/O callback marks its queue on every call, and must not allocate.
constexpr int MAX_TASK_NESTING = 64;
thread_local const Queue* tServing[MAX_TASK_NESTING];
thread_local int tServingDepth = 0;

// Nanoseconds from now until an absolute deadline of Dispatch::now(), as a dispatch time.
dispatch_time_t dispatchTimeAt(Nanos deadline) {
    const Nanos now = uptimeNanos();
    const std::int64_t delta = deadline > now ? static_cast<std::int64_t>(deadline - now) : 0;
    return dispatch_time(DISPATCH_TIME_NOW, delta);
}

class MacWorkItem final : public WorkItem {
  public:
    explicit MacWorkItem(dispatch_block_t block) : block_(block) {}
    void cancel() override { dispatch_block_cancel(block_); }
    bool isCancelled() const override { return dispatch_block_testcancel(block_) != 0; }

  private:
    dispatch_block_t block_;
};

class MacQueue final : public Queue, public std::enable_shared_from_this<MacQueue> {
  public:
    MacQueue(std::string label, dispatch_queue_t queue) : label_(std::move(label)), queue_(queue) {}

    const std::string& label() const override { return label_; }
    dispatch_queue_t queue() const { return queue_; }

    // The task wrapped to mark this queue as served while it runs; a pending task keeps the
    // queue alive, as libdispatch keeps its queue.
    dispatch_block_t wrap(Task task) const {
        std::shared_ptr<const MacQueue> self = shared_from_this();
        return ^{
          runAsTaskOf(*self, task);
        };
    }

    void async(Task task) override { dispatch_async(queue_, wrap(std::move(task))); }

    void sync(Task task) override {
        if (isCurrent()) throw DispatchMisuse("sync on queue '" + label_ + "' from its own task");
        const Queue* self = this;
        Task* run = &task;  // sync: the task outlives the block
        __block std::exception_ptr error;
        dispatch_sync(queue_, ^{
          AsTaskOf serving(*self);
          try {
              (*run)();
          } catch (...) {
              error = std::current_exception();
          }
        });
        if (error) std::rethrow_exception(error);
    }

    std::shared_ptr<WorkItem> asyncAfter(Nanos deadline, Task task) override {
        dispatch_block_t block =
            dispatch_block_create(static_cast<dispatch_block_flags_t>(0), wrap(std::move(task)));
        dispatch_after(dispatchTimeAt(deadline), queue_, block);
        return std::make_shared<MacWorkItem>(block);
    }

    bool isCurrent() const override {
        for (int i = 0; i < tServingDepth; ++i) {
            if (tServing[i] == this) return true;
        }
        return false;
    }

  private:
    std::string label_;
    dispatch_queue_t queue_;
};

class MacTimer final : public Timer {
  public:
    explicit MacTimer(dispatch_source_t source) : source_(source) {}
    void cancel() override { dispatch_source_cancel(source_); }

  private:
    dispatch_source_t source_;
};

class MacSignalSource final : public SignalSource {
  public:
    MacSignalSource(dispatch_source_t source, std::shared_ptr<MacQueue> queue, Task handler)
        : source_(source), queue_(std::move(queue)), handler_(std::move(handler)) {}
    void cancel() override {
        cancelled_.store(true);
        dispatch_source_cancel(source_);
    }
    // The handler for a signal the source itself may not have seen.
    void fire(const std::shared_ptr<MacSignalSource>& self) {
        queue_->async([self] {
            if (!self->cancelled_.load()) self->handler_();
        });
    }

  private:
    dispatch_source_t source_;
    std::shared_ptr<MacQueue> queue_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
};

class MacSemaphore final : public Semaphore {
  public:
    explicit MacSemaphore(long initial) : sem_(dispatch_semaphore_create(initial)) {}
    void signal() override { dispatch_semaphore_signal(sem_); }
    void wait() override { dispatch_semaphore_wait(sem_, DISPATCH_TIME_FOREVER); }

  private:
    dispatch_semaphore_t sem_;
};

std::shared_ptr<MacQueue> asMac(const std::shared_ptr<Queue>& queue) {
    auto mac = std::dynamic_pointer_cast<MacQueue>(queue);
    if (!mac) throw DispatchMisuse("a queue of another dispatch runtime");
    return mac;
}

class MacDispatch final : public Dispatch {
  public:
    MacDispatch() : main_(std::make_shared<MacQueue>("main", dispatch_get_main_queue())) {}

    Nanos now() const override { return uptimeNanos(); }

    std::shared_ptr<Queue> mainQueue() override { return main_; }

    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override {
        dispatch_queue_attr_t attr = DISPATCH_QUEUE_SERIAL;
        if (qos == QualityOfService::userInteractive)
            attr = dispatch_queue_attr_make_with_qos_class(attr, QOS_CLASS_USER_INTERACTIVE, 0);
        dispatch_queue_t q = dispatch_queue_create(label.c_str(), attr);
        return std::make_shared<MacQueue>(std::move(label), q);
    }

    std::shared_ptr<Timer> makeTimer(std::shared_ptr<Queue> queue, Nanos firstDeadline,
                                     Nanos interval, Task handler) override {
        auto q = asMac(queue);
        dispatch_source_t source =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q->queue());
        dispatch_source_set_timer(source, dispatchTimeAt(firstDeadline), interval, 0);
        dispatch_source_set_event_handler(source, q->wrap(std::move(handler)));
        dispatch_resume(source);
        return std::make_shared<MacTimer>(source);
    }

    std::shared_ptr<SignalSource> makeSignalSource(int signo, std::shared_ptr<Queue> queue,
                                                   Task handler) override {
        auto q = asMac(queue);
        dispatch_source_t source = dispatch_source_create(
            DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), 0, q->queue());
        dispatch_source_set_event_handler(source, q->wrap(handler));
        dispatch_resume(source);
        auto s = std::make_shared<MacSignalSource>(source, q, std::move(handler));
        std::lock_guard<std::mutex> g(sourcesMutex_);
        sources_.emplace(signo, s);
        return s;
    }

    // Signal sources receive the signal whatever its disposition; ignoring it only stops
    // the default action. A signal held since the entry is discarded by SIG_IGN, and a
    // source made after it came never saw it, so the sources get it from here (a source
    // that did see it runs twice; the first run ends the process).
    void ignoreSignal(int signo) override {
        sigset_t pending;
        sigemptyset(&pending);
        const bool held = ::sigpending(&pending) == 0 && sigismember(&pending, signo) == 1;
        ::signal(signo, SIG_IGN);
        releaseSignal(signo);
        if (!held) return;
        std::lock_guard<std::mutex> g(sourcesMutex_);
        auto [lo, hi] = sources_.equal_range(signo);
        for (auto it = lo; it != hi; ++it) {
            if (auto source = it->second.lock()) source->fire(source);
        }
    }

    std::unique_ptr<Semaphore> makeSemaphore(long initial) override {
        return std::make_unique<MacSemaphore>(initial);
    }

    void runOnPool(Task task) override {
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
          try {
              task();
          } catch (...) {
              std::fprintf(stderr, "uncaught exception on the pool\n");
              std::abort();
          }
        });
    }

    // The main run loop rather than dispatch_main(): it serves the main queue all the same,
    // and the shared workspace updates its list of running applications only while that
    // loop runs. A timer that never fires keeps the loop from ending for want of sources.
    [[noreturn]] void runMain() override {
        CFRunLoopTimerRef keepAlive = CFRunLoopTimerCreate(
            nullptr, CFAbsoluteTimeGetCurrent() + 1e10, 1e10, 0, 0, &neverFires, nullptr);
        CFRunLoopAddTimer(CFRunLoopGetMain(), keepAlive, kCFRunLoopCommonModes);
        for (;;)
            CFRunLoopRun();
    }

    [[noreturn]] void exit(int status) override {
        // Every writer uses write(2) directly; skipping static destructors keeps queues that
        // are still running from meeting torn-down objects.
        std::fflush(nullptr);
        ::_exit(status);
    }

  private:
    std::shared_ptr<MacQueue> main_;
    std::mutex sourcesMutex_;
    std::multimap<int, std::weak_ptr<MacSignalSource>> sources_;
};

}  // namespace

dispatch_queue_t macDispatchQueueOf(const Queue& queue) {
    const auto* mac = dynamic_cast<const MacQueue*>(&queue);
    return mac != nullptr ? mac->queue() : nil;
}

AsTaskOf::AsTaskOf(const Queue& queue) {
    // Only sync tasks nest, each inside another queue's task; this deep is a sync cycle.
    if (tServingDepth == MAX_TASK_NESTING) {
        std::fprintf(stderr, "tasks nested deeper than %d on queue %s\n", MAX_TASK_NESTING,
                     queue.label().c_str());
        std::abort();
    }
    tServing[tServingDepth++] = &queue;
}

AsTaskOf::~AsTaskOf() {
    --tServingDepth;
}

void taskThrew(const Queue& queue) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uncaught exception on queue %s: %s\n", queue.label().c_str(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "uncaught exception on queue %s\n", queue.label().c_str());
    }
    std::abort();
}

std::shared_ptr<Dispatch> makeMacDispatch() {
    return std::make_shared<MacDispatch>();
}

}  // namespace kelvora
