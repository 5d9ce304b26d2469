// The runtime under the audio path: a repeating timer ticking on a serial queue (how I/O
// cycles are clocked) and small tasks posted to a queue (how a sound server's fragments are
// handed to the io queue) allocate nothing once running, on any of the runtime's threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AllocationCounter.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora::test {
namespace {

TEST(DispatchAllocation, TimerTicksAndSmallTasksAllocateNothingWhenRunning) {
    auto dispatch = makeThreadDispatch();
    auto io = dispatch->makeQueue("io", QualityOfService::userInteractive);
    std::atomic<bool> done{false};
    std::atomic<int> posted{0};
    std::atomic<std::uint64_t> atWarm{0};
    std::atomic<std::uint64_t> atEnd{0};
    CountAllAllocations all;
    int ticks = 0;  // only touched on io

    auto timer = dispatch->makeTimer(io, dispatch->now(), NANOS_PER_MILLI, [&] {
        ++ticks;
        // A task with a small, trivially copyable capture, as a delivery posts it.
        io->async([&posted] { ++posted; });
        if (ticks == 20) atWarm.store(all.count());
        if (ticks == 120) {
            atEnd.store(all.count());
            done.store(true);
        }
    });
    // A timer that stops ticking fails the test in seconds, not at the suite's timeout.
    // (Polling with sleeps allocates nothing.)
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer->cancel();
    io->sync([] {});
    ASSERT_TRUE(done.load()) << "the timer stopped before 120 ticks";
    EXPECT_GE(posted.load(), 120);
    EXPECT_EQ(atEnd.load() - atWarm.load(), 0u) << "allocations over 100 ticks";
}

}  // namespace
}  // namespace kelvora::test
