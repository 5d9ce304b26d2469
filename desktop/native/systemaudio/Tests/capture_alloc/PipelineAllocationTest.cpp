// The audio path allocates nothing once a pipeline exists: every callback's buffers, the
// converter's scratch and the resampler's internal buffers are made at creation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "capture/Pipeline.h"
#include "support/AudioAnalysis.h"

namespace kelvora {
namespace {

using test::SampleType;

struct Case {
    const char* name;
    SampleType type;
    double rate;
    std::uint32_t channels;
    bool interleaved;
    std::vector<std::size_t> callbackFrames;  // cycled through
};

TEST(PipelineAllocation, NoneOnTheAudioPath) {
    const std::vector<Case> cases = {
        {"48 kHz stereo float interleaved", SampleType::float32, 48000, 2, true, {480}},
        {"44.1 kHz stereo float planar", SampleType::float32, 44100, 2, false, {441, 470, 512}},
        {"96 kHz six channels int16", SampleType::int16, 96000, 6, true, {960, 1024}},
        {"16 kHz mono int32", SampleType::int32, 16000, 1, true, {160}},
        {"8 kHz stereo float64 planar", SampleType::float64, 8000, 2, false, {80}},
        {"every size up to the buffer",
         SampleType::float32,
         48000,
         2,
         true,
         {1, 7, 4096, 333, 1024, 2048, 480, 3000}},
    };
    const int devNull = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    PCMSink sink(devNull);
    const AudioFormat output = *AudioFormat::standard(CommonFormat::int16, 16000, 1, true);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioFormat input =
            *AudioFormat::make(test::pcmDescription(c.type, c.rate, c.channels, c.interleaved));
        auto timeline = std::make_shared<Timeline>();
        IOStats stats;
        Nanos now = 1000 * NANOS_PER_SECOND;
        int verdicts = 0, firsts = 0;
        Pipeline pipeline(
            input, output, 0, c.interleaved ? 1 : c.channels, timeline, {c.rate},
            [&now] { return now; }, [&verdicts](const RateVerdict&) { ++verdicts; }, {},
            [&firsts](std::int64_t, std::optional<TapLayout>) { ++firsts; });

        // A tone with a silent stretch, prepared before counting starts.
        std::vector<std::unique_ptr<test::EncodedAudio>> callbacks;
        std::size_t at = 0;
        for (int i = 0; i < 64; ++i) {
            const std::size_t frames = c.callbackFrames[i % c.callbackFrames.size()];
            auto tone = test::sine(997, i % 32 < 16 ? 0.5 : 0.0, c.rate, frames, at);
            at += frames;
            callbacks.push_back(std::make_unique<test::EncodedAudio>(
                std::vector<std::vector<double>>(c.channels, tone), c.type, c.interleaved));
        }
        std::vector<const AudioBufferList*> lists;
        for (auto& e : callbacks)
            lists.push_back(e->list());

        std::uint64_t allocations = 0;
        std::int64_t frames = 0;
        {
            test::CountAllocations counting;
            for (int i = 0; i < 1500; ++i) {
                const std::size_t index = static_cast<std::size_t>(i) % lists.size();
                pipeline.process(lists[index], sink, stats);
                now += bufferDurationNanos(static_cast<std::uint32_t>(callbacks[index]->frames()),
                                           c.rate);
                // Now and then a pause (padding) or a burst ahead of the clock (dropping).
                if (i % 500 == 250) now += 400 * NANOS_PER_MILLI;
                if (i % 500 == 400) timeline->addWritten(6000);
            }
            allocations = counting.count();
            frames = stats.state().interval.frames;
        }
        EXPECT_EQ(allocations, 0u);
        // The run did what it should: audio out, a verdict, the first frames, padding and drops.
        const IOStats::State s = stats.state();
        EXPECT_EQ(s.interval.callbacks, 1500);
        EXPECT_EQ(s.interval.convertErrors, 0);
        EXPECT_GT(frames, 0);
        EXPECT_GT(s.interval.paddedFrames, 0);
        EXPECT_GT(s.interval.droppedFrames, 0);
        EXPECT_GT(s.interval.silentFrames, 0);
        EXPECT_EQ(firsts, 1);
        EXPECT_GE(verdicts, 1);
    }
    ::close(devNull);
}

// Keeps the compiler from leaving out an allocation whose result is never used.
void keep(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

TEST(PipelineAllocation, TheCounterSeesEveryKindOfAllocation) {
    // Guards the test above against a counter that counts nothing.
    test::CountAllocations counting;
    auto a = std::make_unique<int>(1);
    keep(a.get());
    void* b = std::malloc(10);
    keep(b);
    void* c = std::calloc(2, 8);
    keep(c);
    b = std::realloc(b, 100000);
    keep(b);
    std::vector<float> v(1000);
    keep(v.data());
    EXPECT_EQ(counting.count(), 5u);
    std::free(b);
    std::free(c);
}

}  // namespace
}  // namespace kelvora
