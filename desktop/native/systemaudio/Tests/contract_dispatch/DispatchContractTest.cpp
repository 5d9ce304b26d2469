// The promises of the dispatch seam (platform/Dispatch.h), one suite run against every
// runtime: virtual time and real threads. A runtime joins by adding a traits type below.
//
// The tests speak through a few traits operations so that one body serves both: let time
// pass, wait until a condition holds (virtual time runs due work; real threads poll with a
// deadline), raise a signal. On real threads every wait is timed and a watchdog ends a test
// that hangs, so a broken runtime fails in seconds rather than at the suite's timeout.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/sim/VirtualDispatch.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora {
namespace {

constexpr Nanos kMs = NANOS_PER_MILLI;

struct VirtualRuntime {
    static constexpr bool threaded = false;
    std::shared_ptr<VirtualDispatch> d = VirtualDispatch::make();

    Dispatch& dispatch() { return *d; }
    void pass(Nanos span) { d->advance(span); }
    // Runs due work, then moves virtual time on in small steps until `done` or `limit`.
    template <typename F>
    bool waitUntil(F&& done, Nanos limit = 5 * NANOS_PER_SECOND) {
        const Nanos end = d->now() + limit;
        d->runReady();
        while (!done()) {
            if (d->now() >= end) return false;
            d->advance(kMs);
        }
        return true;
    }
    // A handler cannot spend virtual time: the clock stands still while a task runs.
    void busy(Nanos) {}
    void raise(int signo) { d->raise(signo); }
    // A signal that comes while the entry holds it back.
    void raiseHeld(int signo) {
        d->holdSignal(signo);
        d->raise(signo);
    }
};

struct ThreadRuntime {
    static constexpr bool threaded = true;
    std::shared_ptr<Dispatch> d = makeThreadDispatch();

    Dispatch& dispatch() { return *d; }
    void pass(Nanos span) { std::this_thread::sleep_for(std::chrono::nanoseconds(span)); }
    template <typename F>
    bool waitUntil(F&& done, Nanos limit = 5 * NANOS_PER_SECOND) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(limit);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void busy(Nanos span) { pass(span); }
    void raise(int signo) { ::kill(::getpid(), signo); }
    // Held in this thread and sent to it alone, so that no other thread takes it first.
    void raiseHeld(int signo) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        ::pthread_kill(::pthread_self(), signo);
    }
};

// Ends the program with a message when a test outlives its limit (a sync or semaphore wait
// that never returns cannot be timed from inside).
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
                  std::fprintf(stderr, "watchdog: %s.%s hung for %lld s\n",
                               info ? info->test_suite_name() : "?", info ? info->name() : "?",
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

template <typename Runtime>
class DispatchContract : public ::testing::Test {
  protected:
    Watchdog watchdog{std::chrono::seconds(20)};
    Runtime rt;
    Dispatch& d = rt.dispatch();
};

using Runtimes = ::testing::Types<VirtualRuntime, ThreadRuntime>;
class RuntimeNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, VirtualRuntime> ? "Virtual" : "Thread";
    }
};
TYPED_TEST_SUITE(DispatchContract, Runtimes, RuntimeNames);

TYPED_TEST(DispatchContract, ClockIsNeverZeroNorBackwards) {
    Nanos last = this->d.now();
    EXPECT_NE(last, 0u);
    for (int i = 0; i < 5; ++i) {
        this->rt.pass(kMs);
        const Nanos now = this->d.now();
        EXPECT_GE(now, last + kMs);
        last = now;
    }
}

TYPED_TEST(DispatchContract, ASerialQueueRunsItsTasksInOrderOneAtATime) {
    auto q = this->d.makeQueue("serial", QualityOfService::unspecified);
    std::atomic<int> inside{0}, overlaps{0};
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 300; ++i) {
        q->async([&, i] {
            if (inside.fetch_add(1) != 0) ++overlaps;
            {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
            }
            inside.fetch_sub(1);
        });
    }
    ASSERT_TRUE(this->rt.waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return order.size() == 300;
    }));
    EXPECT_EQ(overlaps.load(), 0);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TYPED_TEST(DispatchContract, SyncRunsAfterQueuedWorkAndReturnsOnlyWhenDone) {
    auto io = this->d.makeQueue("io", QualityOfService::userInteractive);
    auto control = this->d.makeQueue("control", QualityOfService::unspecified);
    std::mutex m;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(what);
    };
    io->async([&] { note("queued"); });
    io->sync([&] { note("sync from outside"); });
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, (std::vector<std::string>{"queued", "sync from outside"}));
    }
    // One queue's task may sync onto another queue (the controller drains the I/O queue).
    std::atomic<bool> done{false};
    io->async([&] { note("queued again"); });
    control->async([&] {
        io->sync([&] {
            EXPECT_TRUE(io->isCurrent());
            note("sync from control");
        });
        done = true;
    });
    ASSERT_TRUE(this->rt.waitUntil([&] { return done.load(); }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "sync from outside", "queued again",
                                               "sync from control"}));
}

TYPED_TEST(DispatchContract, SyncOntoTheQueueOfTheCallingTaskIsRefused) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    auto other = this->d.makeQueue("other", QualityOfService::unspecified);
    std::atomic<int> refusals{0};
    std::atomic<bool> done{false}, currentInside{false}, otherCurrentInside{true};
    q->async([&] {
        currentInside = q->isCurrent();
        otherCurrentInside = other->isCurrent();
        try {
            q->sync([] { ADD_FAILURE() << "a sync onto its own queue ran"; });
        } catch (const DispatchMisuse&) {
            ++refusals;
        }
        done = true;
    });
    ASSERT_TRUE(this->rt.waitUntil([&] { return done.load(); }));
    EXPECT_EQ(refusals.load(), 1);
    EXPECT_TRUE(currentInside.load());
    EXPECT_FALSE(otherCurrentInside.load());
    EXPECT_FALSE(q->isCurrent());  // not from the test's own thread
}

TYPED_TEST(DispatchContract, DelayedWorkRunsNotBeforeItsDeadlineAndInDeadlineOrder) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    const Nanos t0 = this->d.now();
    std::mutex m;
    std::vector<std::pair<int, Nanos>> ran;
    const auto note = [&](int which) {
        std::lock_guard<std::mutex> lock(m);
        ran.emplace_back(which, this->d.now());
    };
    q->asyncAfter(t0 + 200 * kMs, [&] { note(2); });
    q->asyncAfter(t0 + 100 * kMs, [&] { note(1); });
    q->asyncAfter(t0 - kMs, [&] { note(0); });  // already due: runs at once
    // The order can only be asked of work that was all scheduled before the first of it came
    // due; a machine slowed down by a sanitizer can take longer than that to schedule three.
    const bool scheduledInTime = this->d.now() < t0 + 100 * kMs;
    ASSERT_TRUE(this->rt.waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return ran.size() == 3;
    }));
    std::lock_guard<std::mutex> lock(m);
    if (scheduledInTime) {
        EXPECT_EQ(ran[0].first, 0);
        EXPECT_EQ(ran[1].first, 1);
        EXPECT_EQ(ran[2].first, 2);
    }
    for (const auto& [which, at] : ran)
        EXPECT_GE(at, t0 + which * 100 * kMs) << "work " << which;
}

TYPED_TEST(DispatchContract, DelayedWorkCancelledBeforeItsStartNeverRuns) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    // On real threads the queue is held busy until the cancel, so the work is cancelled
    // after its deadline has passed but before it could start, however slow the machine.
    std::atomic<bool> gate{!TypeParam::threaded};
    q->async([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!gate.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::atomic<int> cancelledRuns{0}, laterRuns{0};
    auto item = q->asyncAfter(this->d.now() + kMs, [&] { ++cancelledRuns; });
    q->asyncAfter(this->d.now() + 20 * kMs, [&] { ++laterRuns; });
    EXPECT_FALSE(item->isCancelled());
    if (TypeParam::threaded) this->rt.pass(5 * kMs);
    item->cancel();
    gate = true;
    EXPECT_TRUE(item->isCancelled());
    ASSERT_TRUE(this->rt.waitUntil([&] { return laterRuns.load() == 1; }));
    q->sync([] {});
    EXPECT_EQ(cancelledRuns.load(), 0);
}

TYPED_TEST(DispatchContract, TimerFiresFromItsFirstDeadlineEveryIntervalUntilCancelled) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    const Nanos first = this->d.now() + 20 * kMs;
    const Nanos interval = 10 * kMs;
    std::mutex m;
    std::vector<Nanos> ticks;
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(m);
        return ticks.size();
    };
    auto timer = this->d.makeTimer(q, first, interval, [&] {
        std::lock_guard<std::mutex> lock(m);
        ticks.push_back(this->d.now());
    });
    ASSERT_TRUE(this->rt.waitUntil([&] { return count() >= 4; }));
    // Cancelled from its own queue, as the modes do: no tick starts after that.
    std::atomic<bool> cancelled{false};
    q->async([&] {
        timer->cancel();
        cancelled = true;
    });
    ASSERT_TRUE(this->rt.waitUntil([&] { return cancelled.load(); }));
    const std::size_t seen = count();
    this->rt.pass(5 * interval);
    q->sync([] {});
    EXPECT_EQ(count(), seen);
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t k = 0; k < ticks.size(); ++k)
        EXPECT_GE(ticks[k], first + k * interval) << "tick " << k;
}

TYPED_TEST(DispatchContract, ALongTickDelaysTheNextOneAndTicksNeverOverlap) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    std::mutex m;
    std::vector<std::pair<Nanos, Nanos>> spans;  // start and end of each tick
    std::atomic<int> inside{0}, overlaps{0};
    auto timer = this->d.makeTimer(q, this->d.now(), 5 * kMs, [&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        const Nanos start = this->d.now();
        this->rt.busy(12 * kMs);  // longer than the interval
        {
            std::lock_guard<std::mutex> lock(m);
            spans.emplace_back(start, this->d.now());
        }
        inside.fetch_sub(1);
    });
    ASSERT_TRUE(this->rt.waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return spans.size() >= 4;
    }));
    timer->cancel();
    q->sync([] {});
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t k = 1; k < spans.size(); ++k)
        EXPECT_GE(spans[k].first, spans[k - 1].second) << "tick " << k;
}

TYPED_TEST(DispatchContract, SemaphoreCountsSignalsAndWakesAWaiter) {
    auto sem = this->d.makeSemaphore(2);
    sem->wait();  // the initial count lets two waits through at once
    sem->wait();
    std::atomic<bool> poolRan{false};
    this->d.runOnPool([&] {
        poolRan = true;
        sem->signal();
    });
    sem->wait();  // returns once the pool's signal arrives
    EXPECT_TRUE(poolRan.load());
}

TYPED_TEST(DispatchContract, PoolWorkRunsOffEveryQueueIncludingMain) {
    auto q = this->d.makeQueue("q", QualityOfService::unspecified);
    auto main = this->d.mainQueue();
    std::atomic<int> onAQueue{0}, ran{0};
    for (int i = 0; i < 4; ++i) {
        this->d.runOnPool([&] {
            if (main->isCurrent() || q->isCurrent()) ++onAQueue;
            ++ran;
        });
    }
    ASSERT_TRUE(this->rt.waitUntil([&] { return ran.load() == 4; }));
    EXPECT_EQ(onAQueue.load(), 0);
}

TYPED_TEST(DispatchContract, AnIgnoredSignalReachesItsSourceOnItsQueueUntilCancelled) {
    auto q = this->d.makeQueue("signals", QualityOfService::unspecified);
    std::atomic<int> handled{0}, offQueue{0};
    auto src = this->d.makeSignalSource(SIGUSR2, q, [&] {
        if (!q->isCurrent()) ++offQueue;
        ++handled;
    });
    this->d.ignoreSignal(SIGUSR2);
    this->rt.raise(SIGUSR2);
    ASSERT_TRUE(this->rt.waitUntil([&] { return handled.load() == 1; }));
    EXPECT_EQ(offQueue.load(), 0);

    src->cancel();
    this->rt.raise(SIGUSR2);  // still ignored: the process goes on, and nobody handles it
    this->rt.pass(30 * kMs);
    q->sync([] {});
    EXPECT_EQ(handled.load(), 1);
}

TYPED_TEST(DispatchContract, AHeldSignalWaitsAndReachesTheSourcesOnceIgnored) {
    auto q = this->d.makeQueue("signals", QualityOfService::unspecified);
    std::atomic<int> handled{0};
    // Before its source exists, and before the process would take it for its default action.
    this->rt.raiseHeld(SIGUSR1);
    auto src = this->d.makeSignalSource(SIGUSR1, q, [&] { ++handled; });
    this->rt.pass(20 * kMs);
    q->sync([] {});
    EXPECT_EQ(handled.load(), 0);
    this->d.ignoreSignal(SIGUSR1);
    ASSERT_TRUE(this->rt.waitUntil([&] { return handled.load() == 1; }));
    this->rt.pass(20 * kMs);
    q->sync([] {});
    EXPECT_EQ(handled.load(), 1);
    src->cancel();
}

}  // namespace
}  // namespace kelvora
