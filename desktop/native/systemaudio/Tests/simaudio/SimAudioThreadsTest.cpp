// The simulated HAL on real threads, as the helper runs it under KELVORA_SIM: delivery on
// the proc's queue at the real clock while another thread changes the hardware.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SimAudioTestSupport.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora::test {
namespace {

TEST(SimAudioThreads, DeliversOnItsQueueAtTheRealClockWhileChangesComeFromElsewhere) {
    auto dispatch = makeThreadDispatch();
    SimAudioConfig cfg;
    cfg.signal = SimSignal::sine(440);
    SimDevice speakers, headphones;
    speakers.uid = "speakers";
    headphones.uid = "headphones";
    headphones.nominalRate = 44100;
    cfg.devices = {speakers, headphones};
    auto hal = std::make_shared<SimAudioHardware>(dispatch, cfg);
    auto io = dispatch->makeQueue("io", QualityOfService::userInteractive);
    auto control = dispatch->makeQueue("control", QualityOfService::unspecified);

    Rig names;
    const TapDescription t = names.tapDescription();
    AudioObjectID tap = 0, agg = 0;
    ASSERT_EQ(hal->createProcessTap(t, &tap), noErr);
    ASSERT_EQ(hal->createAggregateDevice(names.aggregateDescription(t.uuid, "speakers"), &agg),
              noErr);
    std::atomic<std::uint64_t> calls{0}, offQueue{0};
    IOProcID proc = 0;
    ASSERT_EQ(
        hal->createIOProcIDWithBlock(&proc, agg, io,
                                     [&](Nanos, const AudioBufferList* in, const AudioTimeStamp*,
                                         AudioBufferList*, const AudioTimeStamp*) {
                                         if (!io->isCurrent()) ++offQueue;
                                         // Touch the samples, as a reader would.
                                         volatile float first = 0;
                                         if (in->buffers[0].data)
                                             first = *static_cast<float*>(in->buffers[0].data);
                                         (void)first;
                                         ++calls;
                                     }),
        noErr);
    std::atomic<int> notices{0};
    auto listener = std::make_shared<const std::function<void()>>([&] {
        if (control->isCurrent()) ++notices;
    });
    ASSERT_EQ(hal->addPropertyListenerBlock(tap, {sel::tapFormat}, control, listener), noErr);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(hal->deviceStart(agg, proc), noErr);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double frames = static_cast<double>(hal->deliveredFrames());
    // Frames follow the clock; a late timer only loses what no longer fits.
    EXPECT_LE(frames, 48000 * elapsed + 480);
    EXPECT_GE(frames, 48000 * elapsed * 0.5);

    // Changes from this thread while delivery runs on its own.
    const AudioObjectID speakersID = hal->deviceID("speakers");
    for (int i = 0; i < 20; ++i) {
        hal->setNominalRate(speakersID, i % 2 ? 48000 : 96000);
        hal->setBufferLayout(i % 3 == 0 ? std::optional<bool>(false) : std::nullopt);
        hal->setEmptyBuffers(i % 4 == 1);
        if (i == 10) hal->stallFor(30 * NANOS_PER_MILLI);
        hal->setDefaultOutput(hal->deviceID(i % 2 ? "headphones" : "speakers"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(hal->deviceStop(agg, proc), noErr);
    EXPECT_EQ(hal->destroyIOProcID(agg, proc), noErr);
    io->sync([] {});  // a callback already under way finishes
    const auto after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), after);
    EXPECT_GT(after, 10u);
    EXPECT_EQ(offQueue.load(), 0u);

    EXPECT_EQ(hal->removePropertyListenerBlock(tap, {sel::tapFormat}, control, listener), noErr);
    control->sync([] {});
    EXPECT_GT(notices.load(), 0);
    EXPECT_EQ(hal->destroyAggregateDevice(agg), noErr);
    EXPECT_EQ(hal->destroyProcessTap(tap), noErr);
    EXPECT_EQ(hal->live(), SimAudioLive{});
}

}  // namespace
}  // namespace kelvora::test
