// The runtime under the audio path: a repeating timer ticking on a serial queue (how I/O
// cycles are clocked) and small tasks posted to a queue (how a sound server's fragments are
// handed to the io queue) allocate nothing once running, on any of the runtime's threads.

#include <gtest/gtest.h>

#include <atomic>

#include "AllocationCounter.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora::test {
namespace {

TEST(DispatchAllocation, TimerTicksAndSmallTasksAllocateNothingWhenRunning) {
    auto dispatch = makeThreadDispatch();
    auto io = dispatch->makeQueue("io", QualityOfService::userInteractive);
    auto sem = dispatch->makeSemaphore(0);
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
            sem->signal();
        }
    });
    sem->wait();
    timer->cancel();
    io->sync([] {});
    EXPECT_GE(posted.load(), 120);
    EXPECT_EQ(atEnd.load() - atWarm.load(), 0u) << "allocations over 100 ticks";
}

}  // namespace
}  // namespace kelvora::test
