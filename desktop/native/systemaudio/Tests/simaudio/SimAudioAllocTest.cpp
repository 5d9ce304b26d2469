// Delivery allocates nothing once its buffers are built. The I/O cycle is driven by hand
// (a dispatch whose timer the test fires), so only the HAL's own work is counted, not the
// runtime's scheduling.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "SimAudioTestSupport.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GCC takes free() in a replacement operator delete for a mismatch with operator new; here
// they are the pair that allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace kelvora::test {
namespace {

class HandQueue final : public Queue {
  public:
    const std::string& label() const override { return label_; }
    void async(Task task) override { task(); }
    void sync(Task task) override { task(); }
    std::shared_ptr<WorkItem> asyncAfter(Nanos, Task) override { return nullptr; }
    bool isCurrent() const override { return true; }

  private:
    std::string label_ = "hand";
};

class HandTimer final : public Timer {
  public:
    void cancel() override {}
};

// Keeps the one timer the HAL makes, for the test to fire.
class HandDispatch final : public Dispatch {
  public:
    Nanos clock = 1000 * NANOS_PER_SECOND;
    Task tick;

    Nanos now() const override { return clock; }
    std::shared_ptr<Queue> mainQueue() override { return std::make_shared<HandQueue>(); }
    std::shared_ptr<Queue> makeQueue(std::string, QualityOfService) override {
        return std::make_shared<HandQueue>();
    }
    std::shared_ptr<Timer> makeTimer(std::shared_ptr<Queue>, Nanos, Nanos, Task handler) override {
        tick = std::move(handler);
        return std::make_shared<HandTimer>();
    }
    std::shared_ptr<SignalSource> makeSignalSource(int, std::shared_ptr<Queue>, Task) override {
        return nullptr;
    }
    void ignoreSignal(int) override {}
    std::unique_ptr<Semaphore> makeSemaphore(long) override { return nullptr; }
    void runOnPool(Task task) override { task(); }
    [[noreturn]] void runMain() override { std::abort(); }
    [[noreturn]] void exit(int) override { std::abort(); }
};

TEST(SimAudioDelivery, SteadyStateAllocatesNothing) {
    struct Case {
        const char* name;
        SimAudioConfig config;
    };
    SimAudioConfig sine;
    sine.signal = SimSignal::sine(440);
    SimAudioConfig planarNoiseWithMic;
    planarNoiseWithMic.signal = SimSignal::noise(0.3);
    planarNoiseWithMic.tapFormat = simStreamFormat(0, 6, SimSampleType::int16, false);
    SimDevice headset;
    headset.uid = "headset";
    headset.inputStreams = {SimInputStream{}};
    planarNoiseWithMic.devices = {headset};
    for (const auto& c :
         {Case{"sine", sine}, Case{"planar noise and a microphone", planarNoiseWithMic}}) {
        SCOPED_TRACE(c.name);
        auto dispatch = std::make_shared<HandDispatch>();
        auto hal = std::make_shared<SimAudioHardware>(dispatch, c.config);
        Rig names;
        const TapDescription t = names.tapDescription();
        AudioObjectID tap = 0, agg = 0;
        ASSERT_EQ(hal->createProcessTap(t, &tap), noErr);
        const std::string uid = c.config.devices.empty() ? "sim-output" : "headset";
        ASSERT_EQ(hal->createAggregateDevice(names.aggregateDescription(t.uuid, uid), &agg), noErr);
        std::size_t frames = 0;
        IOProcID proc = 0;
        ASSERT_EQ(hal->createIOProcIDWithBlock(
                      &proc, agg, dispatch->makeQueue("io", QualityOfService::userInteractive),
                      [&](Nanos, const AudioBufferList* in, const AudioTimeStamp*, AudioBufferList*,
                          const AudioTimeStamp*) { frames += in->buffers[0].dataByteSize; }),
                  noErr);
        ASSERT_EQ(hal->deviceStart(agg, proc), noErr);
        ASSERT_TRUE(dispatch->tick);
        const auto cycle = [&] {
            dispatch->clock += 10 * NANOS_PER_MILLI;
            dispatch->tick();
        };
        cycle();  // builds the buffers
        gAllocations = 0;
        gCounting = true;
        for (int i = 0; i < 200; ++i)
            cycle();
        gCounting = false;
        EXPECT_EQ(gAllocations.load(), 0u);
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(hal->callbacks(), 201u);
    }
}

}  // namespace
}  // namespace kelvora::test
