#include "platform/threaded/ThreadDispatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/HeldSignals.h"
#include "platform/threaded/TaskRing.h"

namespace kelvora {
namespace {

// What a queue's worker thread needs; shared with the worker, so that a queue dropped by
// its own last task does not pull the ground from under the thread running that task.
struct QueueState {
    std::mutex mutex;
    std::condition_variable cv;
    TaskRing tasks;
    bool closing = false;

    // Runs one task; false once the queue is closing and empty.
    bool runOne();
};

thread_local std::vector<const QueueState*> tCurrent;

bool QueueState::runOne() {
    Task t;
    {
        std::unique_lock<std::mutex> lk(mutex);
        cv.wait(lk, [&] { return !tasks.empty() || closing; });
        if (tasks.empty()) return false;
        t = tasks.pop();
    }
    tCurrent.push_back(this);
    t();
    tCurrent.pop_back();
    return true;
}

class ThreadQueue final : public Queue, public std::enable_shared_from_this<ThreadQueue> {
  public:
    ThreadQueue(std::string label, bool servedByMain)
        : label_(std::move(label)), main_(servedByMain), state_(std::make_shared<QueueState>()) {}

    ~ThreadQueue() override {
        {
            std::lock_guard<std::mutex> g(state_->mutex);
            state_->closing = true;
        }
        state_->cv.notify_all();
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id()) {
                worker_.detach();
            } else {
                worker_.join();
            }
        }
    }

    const std::string& label() const override { return label_; }

    void async(Task task) override {
        {
            std::lock_guard<std::mutex> g(state_->mutex);
            state_->tasks.push(std::move(task));
            if (!main_ && !worker_.joinable()) {
                worker_ = std::thread([state = state_] {
                    while (state->runOne()) {
                    }
                });
            }
        }
        state_->cv.notify_one();
    }

    void sync(Task task) override {
        if (isCurrent()) throw DispatchMisuse("sync on queue '" + label_ + "' from its own task");
        struct Waiter {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::exception_ptr error;
        } w;
        async([&w, &task] {
            try {
                task();
            } catch (...) {
                w.error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(w.m);
            w.done = true;
            w.cv.notify_one();
        });
        std::unique_lock<std::mutex> lk(w.m);
        w.cv.wait(lk, [&] { return w.done; });
        if (w.error) std::rethrow_exception(w.error);
    }

    std::shared_ptr<WorkItem> asyncAfter(Nanos deadline, Task task) override;

    bool isCurrent() const override {
        for (const QueueState* q : tCurrent) {
            if (q == state_.get()) return true;
        }
        return false;
    }

    // Serves the queue on the calling thread forever (the main queue).
    [[noreturn]] void serveForever() {
        for (;;)
            state_->runOne();
    }

  private:
    std::string label_;
    bool main_;
    std::shared_ptr<QueueState> state_;
    std::thread worker_;
};

// ---- timers and delayed work -------------------------------------------------------------

struct Scheduled {
    std::atomic<bool> cancelled{false};
};

class ThreadWorkItem final : public WorkItem {
  public:
    explicit ThreadWorkItem(std::shared_ptr<Scheduled> s) : s_(std::move(s)) {}
    void cancel() override { s_->cancelled.store(true); }
    bool isCancelled() const override { return s_->cancelled.load(); }

  private:
    std::shared_ptr<Scheduled> s_;
};

// Something the timer thread fires when its deadline comes.
class Firable {
  public:
    virtual ~Firable() = default;
    virtual void fire(Nanos deadline) = 0;
};

// One thread that sleeps until the earliest deadline and then fires what is due. Its heap
// only grows, so a repeating timer re-arming itself allocates nothing once running.
class TimerThread {
  public:
    static TimerThread& shared() {
        static TimerThread* t = new TimerThread;  // lives until exit
        return *t;
    }

    // Keeps the target alive until it fires (delayed work).
    void schedule(Nanos deadline, std::shared_ptr<Firable> target) {
        push(Entry{deadline, 0, std::move(target), {}});
    }
    // Fires only if the target still exists then (timers, which their owner may drop).
    void scheduleWeak(Nanos deadline, std::weak_ptr<Firable> target) {
        push(Entry{deadline, 0, {}, std::move(target)});
    }

  private:
    struct Entry {
        Nanos deadline;
        std::uint64_t seq;
        std::shared_ptr<Firable> strong;
        std::weak_ptr<Firable> weak;
    };
    // Earliest deadline on top; equal deadlines in the order they were scheduled.
    static bool later(const Entry& a, const Entry& b) {
        return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
    }

    TimerThread() {
        heap_.reserve(64);
        std::thread([this] { loop(); }).detach();
    }

    void push(Entry e) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            e.seq = seq_++;
            heap_.push_back(std::move(e));
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        cv_.notify_one();
    }

    [[noreturn]] void loop() {
        std::unique_lock<std::mutex> lk(mutex_);
        for (;;) {
            if (heap_.empty()) {
                cv_.wait(lk);
                continue;
            }
            const Nanos at = heap_.front().deadline;
            const Nanos now = uptimeNanos();
            if (at > now) {
                cv_.wait_for(lk, std::chrono::nanoseconds(at - now));
                continue;
            }
            std::pop_heap(heap_.begin(), heap_.end(), later);
            Entry e = std::move(heap_.back());
            heap_.pop_back();
            lk.unlock();
            std::shared_ptr<Firable> target = e.strong ? std::move(e.strong) : e.weak.lock();
            e.weak.reset();
            if (target) target->fire(e.deadline);
            target.reset();
            lk.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Entry> heap_;
    std::uint64_t seq_ = 0;
};

class DelayedWork final : public Firable {
  public:
    DelayedWork(std::shared_ptr<Scheduled> state, std::weak_ptr<ThreadQueue> queue, Task task)
        : state_(std::move(state)), queue_(std::move(queue)), task_(std::move(task)) {}

    void fire(Nanos) override {
        if (state_->cancelled.load()) return;
        if (auto q = queue_.lock()) {
            q->async([state = state_, task = std::move(task_)] {
                if (!state->cancelled.load()) task();
            });
        }
    }

  private:
    std::shared_ptr<Scheduled> state_;
    std::weak_ptr<ThreadQueue> queue_;
    Task task_;
};

std::shared_ptr<WorkItem> ThreadQueue::asyncAfter(Nanos deadline, Task task) {
    auto state = std::make_shared<Scheduled>();
    TimerThread::shared().schedule(
        deadline, std::make_shared<DelayedWork>(state, weak_from_this(), std::move(task)));
    return std::make_shared<ThreadWorkItem>(state);
}

class ThreadTimer final : public Timer,
                          public Firable,
                          public std::enable_shared_from_this<ThreadTimer> {
  public:
    ThreadTimer(std::shared_ptr<Queue> q, Nanos interval, Task handler)
        : queue_(std::move(q)),
          interval_(interval == 0 ? 1 : interval),
          handler_(std::move(handler)) {}

    void arm(Nanos deadline) {
        TimerThread::shared().scheduleWeak(deadline, std::weak_ptr<Firable>(weak_from_this()));
    }

    void cancel() override { cancelled_.store(true); }

    void fire(Nanos deadline) override {
        if (cancelled_.load()) return;
        // A tick still waiting on its queue absorbs this one: ticks never pile up. The
        // queued tick holds the timer through `pendingSelf_`, so the task captures only a
        // raw pointer and fits in the task's own storage: a tick allocates nothing.
        if (!pending_.exchange(true)) {
            pendingSelf_ = shared_from_this();
            queue_->async([this] {
                std::shared_ptr<ThreadTimer> self = std::move(pendingSelf_);
                pending_.store(false);
                if (!cancelled_.load()) handler_();
            });
        }
        Nanos next = deadline + interval_;
        const Nanos now = uptimeNanos();
        if (next <= now) next += ((now - next) / interval_ + 1) * interval_;
        arm(next);
    }

  private:
    std::shared_ptr<Queue> queue_;
    Nanos interval_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> pending_{false};
    std::shared_ptr<ThreadTimer> pendingSelf_;
};

// ---- signals -------------------------------------------------------------------------------

int gSignalPipe[2] = {-1, -1};

extern "C" void onSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

class ThreadSignalSource;

class SignalHub {
  public:
    static SignalHub& shared() {
        static SignalHub* h = new SignalHub;  // lives until exit
        return *h;
    }

    void add(int signo, const std::shared_ptr<ThreadSignalSource>& s) {
        std::lock_guard<std::mutex> g(mutex_);
        sources_[signo].push_back(s);
        applyLocked(signo);
    }

    void ignore(int signo) {
        std::lock_guard<std::mutex> g(mutex_);
        ignored_[signo] = true;
        applyLocked(signo);
    }

  private:
    SignalHub() {
        // pipe + fcntl rather than pipe2, which macOS lacks (the simulation runs there too).
        if (::pipe(gSignalPipe) == 0) {
            ::fcntl(gSignalPipe[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(gSignalPipe[1], F_SETFD, FD_CLOEXEC);
            ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
            std::thread([this] { loop(); }).detach();
        }
    }

    // Ignored and watched: our handler keeps the process alive and feeds the sources.
    // Ignored only: SIG_IGN. Not ignored: the default action stays.
    void applyLocked(int signo) {
        if (!ignored_[signo]) return;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        bool watched = false;
        for (auto& w : sources_[signo])
            watched = watched || !w.expired();
        sa.sa_handler = (watched && gSignalPipe[1] >= 0) ? onSignal : SIG_IGN;
        ::sigaction(signo, &sa, nullptr);
    }

    void loop();

    std::mutex mutex_;
    std::map<int, std::vector<std::weak_ptr<ThreadSignalSource>>> sources_;
    std::map<int, bool> ignored_;
};

class ThreadSignalSource final : public SignalSource {
  public:
    ThreadSignalSource(std::shared_ptr<Queue> q, Task h)
        : queue_(std::move(q)), handler_(std::move(h)) {}
    void cancel() override { cancelled_.store(true); }

    void deliver(const std::shared_ptr<ThreadSignalSource>& self) {
        if (cancelled_.load()) return;
        queue_->async([self] {
            if (!self->cancelled_.load()) self->handler_();
        });
    }

  private:
    std::shared_ptr<Queue> queue_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
};

void SignalHub::loop() {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(gSignalPipe[0], &b, 1);
        if (n != 1) continue;
        std::vector<std::shared_ptr<ThreadSignalSource>> targets;
        {
            std::lock_guard<std::mutex> g(mutex_);
            for (auto& w : sources_[b]) {
                if (auto s = w.lock()) targets.push_back(std::move(s));
            }
        }
        for (auto& s : targets)
            s->deliver(s);
    }
}

// ---- semaphore ------------------------------------------------------------------------------

class ThreadSemaphore final : public Semaphore {
  public:
    explicit ThreadSemaphore(long v) : value_(v) {}
    void signal() override {
        // Notify under the lock: the waiter may destroy the semaphore as soon as it wakes.
        std::lock_guard<std::mutex> g(m_);
        ++value_;
        cv_.notify_one();
    }
    void wait() override {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return value_ > 0; });
        --value_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    long value_;
};

// ---- the runtime ----------------------------------------------------------------------------

class ThreadDispatch final : public Dispatch {
  public:
    ThreadDispatch() : main_(std::make_shared<ThreadQueue>("main", true)) {}

    Nanos now() const override { return uptimeNanos(); }
    std::shared_ptr<Queue> mainQueue() override { return main_; }

    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService) override {
        return std::make_shared<ThreadQueue>(std::move(label), false);
    }

    std::shared_ptr<Timer> makeTimer(std::shared_ptr<Queue> queue, Nanos firstDeadline,
                                     Nanos interval, Task handler) override {
        auto t = std::make_shared<ThreadTimer>(std::move(queue), interval, std::move(handler));
        t->arm(firstDeadline);
        return t;
    }

    std::shared_ptr<SignalSource> makeSignalSource(int signo, std::shared_ptr<Queue> queue,
                                                   Task handler) override {
        auto s = std::make_shared<ThreadSignalSource>(std::move(queue), std::move(handler));
        SignalHub::shared().add(signo, s);
        return s;
    }

    // Our handler is in place before the release, so a held signal goes to the sources.
    void ignoreSignal(int signo) override {
        SignalHub::shared().ignore(signo);
        releaseSignal(signo);
    }

    std::unique_ptr<Semaphore> makeSemaphore(long initial) override {
        return std::make_unique<ThreadSemaphore>(initial);
    }

    void runOnPool(Task task) override { std::thread(std::move(task)).detach(); }

    [[noreturn]] void runMain() override { main_->serveForever(); }

    [[noreturn]] void exit(int status) override {
        // Every writer uses write(2) directly, so nothing is buffered; skipping static
        // destructors keeps other threads from running into torn-down objects.
        std::fflush(nullptr);
        ::_exit(status);
    }

  private:
    std::shared_ptr<ThreadQueue> main_;
};

}  // namespace

std::shared_ptr<Dispatch> makeThreadDispatch() {
    return std::make_shared<ThreadDispatch>();
}

}  // namespace kelvora
