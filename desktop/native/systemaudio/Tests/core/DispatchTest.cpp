// The dispatch runtimes: virtual time (deterministic deadlines) and real threads.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/sim/VirtualDispatch.h"
#include "platform/threaded/TaskRing.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora {
namespace {

constexpr Nanos kMs = NANOS_PER_MILLI;

TEST(VirtualDispatch, DelayedWorkRunsAtExactlyItsDeadlineInOrder) {
    auto d = VirtualDispatch::make();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    const Nanos t0 = d->now();
    std::vector<std::pair<int, Nanos>> ran;
    q->asyncAfter(t0 + 300 * kMs, [&] { ran.emplace_back(3, d->now()); });
    q->asyncAfter(t0 + 100 * kMs, [&] { ran.emplace_back(1, d->now()); });
    q->asyncAfter(t0 + 100 * kMs, [&] { ran.emplace_back(2, d->now()); });  // same deadline: FIFO
    d->runUntil(t0 + 100 * kMs - 1);
    EXPECT_TRUE(ran.empty());
    d->runUntil(t0 + 100 * kMs);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::make_pair(1, t0 + 100 * kMs));
    EXPECT_EQ(ran[1], std::make_pair(2, t0 + 100 * kMs));
    d->advance(NANOS_PER_SECOND);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2], std::make_pair(3, t0 + 300 * kMs));
    EXPECT_EQ(d->now(), t0 + 100 * kMs + NANOS_PER_SECOND);
}

TEST(VirtualDispatch, CancelledWorkNeverRuns) {
    auto d = VirtualDispatch::make();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    int runs = 0;
    auto item = q->asyncAfter(d->now() + 300 * kMs, [&] { ++runs; });
    d->advance(299 * kMs);
    item->cancel();
    EXPECT_TRUE(item->isCancelled());
    d->advance(10 * NANOS_PER_SECOND);
    EXPECT_EQ(runs, 0);
}

TEST(VirtualDispatch, RepeatingTimerFiresAtFirstDeadlineThenEveryInterval) {
    auto d = VirtualDispatch::make();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    const Nanos t0 = d->now();
    std::vector<Nanos> ticks;
    auto timer = d->makeTimer(q, t0, NANOS_PER_SECOND, [&] { ticks.push_back(d->now() - t0); });
    d->runReady();
    EXPECT_EQ(ticks, std::vector<Nanos>{0});  // first deadline "now" fires at once
    d->advance(3 * NANOS_PER_SECOND);
    EXPECT_EQ(ticks, (std::vector<Nanos>{0, NANOS_PER_SECOND, 2 * NANOS_PER_SECOND,
                                         3 * NANOS_PER_SECOND}));
    timer->cancel();
    d->advance(5 * NANOS_PER_SECOND);
    EXPECT_EQ(ticks.size(), 4u);
}

TEST(VirtualDispatch, TimerDroppedByItsOwnerStops) {
    auto d = VirtualDispatch::make();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    int ticks = 0;
    {
        auto timer = d->makeTimer(q, d->now() + kMs, kMs, [&] { ++ticks; });
        d->advance(3 * kMs);
    }
    d->advance(10 * kMs);
    EXPECT_EQ(ticks, 3);
}

TEST(VirtualDispatch, SyncWaitsForWorkAlreadyQueuedAndRefusesItsOwnQueue) {
    auto d = VirtualDispatch::make();
    auto io = d->makeQueue("io", QualityOfService::userInteractive);
    auto control = d->makeQueue("control", QualityOfService::unspecified);
    std::vector<std::string> order;
    io->async([&] { order.push_back("queued callback"); });
    control->async([&] {
        io->sync([&] { order.push_back("drain"); });
        EXPECT_THROW(control->sync([] {}), DispatchMisuse);
        EXPECT_TRUE(control->isCurrent());
        EXPECT_FALSE(io->isCurrent());
    });
    d->runReady();
    EXPECT_EQ(order, (std::vector<std::string>{"queued callback", "drain"}));
}

TEST(VirtualDispatch, SignalsReachSourcesOnlyOnceIgnored) {
    auto d = VirtualDispatch::make();
    int handled = 0;
    auto src = d->makeSignalSource(SIGTERM, d->mainQueue(), [&] { ++handled; });
    try {
        d->raise(SIGTERM);
        FAIL() << "default action should end the process";
    } catch (const SimulatedExit& e) {
        EXPECT_EQ(e.status, 128 + SIGTERM);
    }
    d->ignoreSignal(SIGTERM);
    d->raise(SIGTERM);
    d->runReady();
    EXPECT_EQ(handled, 1);
}

TEST(VirtualDispatch, ExitEndsTheRunWithItsStatus) {
    auto d = VirtualDispatch::make();
    auto q = d->mainQueue();
    bool after = false;
    q->asyncAfter(d->now() + kMs, [&] { d->exit(3); });
    q->asyncAfter(d->now() + 2 * kMs, [&] { after = true; });
    try {
        d->runMain();
    } catch (const SimulatedExit& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_FALSE(after);
}

TEST(VirtualDispatch, SemaphoreWaitRunsThePoolWork) {
    auto d = VirtualDispatch::make();
    auto sem = d->makeSemaphore(0);
    int value = 0;
    d->runOnPool([&] {
        value = 42;
        sem->signal();
    });
    sem->wait();
    EXPECT_EQ(value, 42);
    EXPECT_THROW(sem->wait(), DispatchMisuse);
}

TEST(TaskRing, KeepsFifoOrderAcrossGrowth) {
    TaskRing ring(2);
    std::vector<int> out;
    for (int i = 0; i < 3; ++i)
        ring.push([&out, i] { out.push_back(i); });
    ring.pop()();
    for (int i = 3; i < 7; ++i)
        ring.push([&out, i] { out.push_back(i); });
    while (!ring.empty())
        ring.pop()();
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// ---- real threads ---------------------------------------------------------------------

// Waits on a runtime's semaphore from a helper thread, so that a signal that never comes
// fails the test after `limit` rather than hanging it until the suite's timeout.
bool waitFor(Semaphore& sem, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::promise<void> woke;
    auto done = woke.get_future();
    std::thread waiter([&] {
        sem.wait();
        woke.set_value();
    });
    const bool ok = done.wait_for(limit) == std::future_status::ready;
    if (!ok) sem.signal();  // lets the helper go
    waiter.join();
    return ok;
}

TEST(ThreadDispatch, SerialQueueRunsTasksInOrderOneAtATime) {
    auto d = makeThreadDispatch();
    auto q = d->makeQueue("serial", QualityOfService::unspecified);
    std::atomic<int> inside{0};
    std::vector<int> order;
    for (int i = 0; i < 1000; ++i) {
        q->async([&, i] {
            EXPECT_EQ(inside.fetch_add(1), 0);
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    q->sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ThreadDispatch, SyncRefusesItsOwnQueueAndPassesExceptionsBack) {
    auto d = makeThreadDispatch();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    bool refused = false;
    q->sync([&] {
        try {
            q->sync([] {});
        } catch (const DispatchMisuse&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_THROW(q->sync([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(ThreadDispatch, DelayedWorkAndTimersFireAndCancel) {
    auto d = makeThreadDispatch();
    auto q = d->makeQueue("q", QualityOfService::unspecified);
    auto sem = d->makeSemaphore(0);
    const Nanos start = d->now();
    Nanos ranAt = 0;
    q->asyncAfter(start + 20 * kMs, [&] {
        ranAt = d->now();
        sem->signal();
    });
    auto cancelled =
        q->asyncAfter(start + 10 * kMs, [&] { ADD_FAILURE() << "cancelled work ran"; });
    cancelled->cancel();
    ASSERT_TRUE(waitFor(*sem));
    EXPECT_GE(ranAt, start + 20 * kMs);

    std::atomic<int> ticks{0};
    auto timer = d->makeTimer(q, d->now(), 5 * kMs, [&] {
        if (ticks.fetch_add(1) == 2) sem->signal();
    });
    ASSERT_TRUE(waitFor(*sem));
    timer->cancel();
    q->sync([] {});
    const int seen = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    q->sync([] {});
    EXPECT_LE(ticks.load(), seen + 1);  // at most one tick was already on its way
}

TEST(ThreadDispatch, PoolWorkSignalsASemaphore) {
    auto d = makeThreadDispatch();
    auto sem = d->makeSemaphore(0);
    std::atomic<bool> onOtherThread{false};
    const auto self = std::this_thread::get_id();
    d->runOnPool([&] {
        onOtherThread = std::this_thread::get_id() != self;
        sem->signal();
    });
    ASSERT_TRUE(waitFor(*sem));
    EXPECT_TRUE(onOtherThread.load());
}

TEST(ThreadDispatch, IgnoredSignalReachesItsSource) {
    auto d = makeThreadDispatch();
    auto q = d->makeQueue("signals", QualityOfService::unspecified);
    auto sem = d->makeSemaphore(0);
    auto src = d->makeSignalSource(SIGUSR1, q, [&] { sem->signal(); });
    d->ignoreSignal(SIGUSR1);
    ::kill(::getpid(), SIGUSR1);
    EXPECT_TRUE(waitFor(*sem)) << "the signal was lost";
}

}  // namespace
}  // namespace kelvora
