// A device that loses audio (an overloaded machine skips I/O cycles) keeps its clock: the
// rate meter must not take the loss for a slower rate, and the stream stays with the clock.

#include <gtest/gtest.h>

#include <cstdlib>

#include "CaptureHarness.h"
#include "support/AudioAnalysis.h"

namespace kelvora::test {
namespace {

TEST(LostAudio, ATenthOfTheBuffersLostInBurstsIsNoSlowerClock) {
    struct Case {
        const char* name;
        // What the device's clock really delivers; it announces 48000.
        double delivers;
    };
    const Case cases[] = {
        {"a device that delivers what it announces", 48000},
        {"a tap that lies about its rate", 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimAudioConfig config;
        config.devices = {SimDevice{}};
        config.devices[0].uid = "speakers";
        config.devices[0].deliveryRate = c.delivers;
        config.signal = SimSignal::sine(440, 0.5);
        CaptureHarness h(config);
        h.sink->keepSamples = true;
        // For ten seconds the device loses the audio of ten buffers in a row once a second:
        // its clock runs on, its callbacks do not come.
        for (int s = 1; s <= 10; ++s) {
            h.hal->scheduleChange(s * kSec + 370 * kMs,
                                  [](SimAudioHardware& hal) { hal.stallFor(100 * kMs); });
        }
        ASSERT_TRUE(h.start());
        // Whenever the device delivers, the stream is within 250 ms of the clock.
        std::int64_t worst = 0;
        for (Nanos t = 0; t < 24 * kSec; t += 10 * kMs) {
            const std::int64_t before = h.sink->total();
            ASSERT_TRUE(h.run(10 * kMs));
            const Nanos origin = h.capture->timeline()->originNanos();
            if (origin == 0 || h.sink->total() == before) continue;
            const auto expected = static_cast<std::int64_t>((h.dispatch->now() - origin) / 62500);
            worst = std::max<std::int64_t>(worst, std::llabs(h.sink->total() - expected));
        }
        EXPECT_LE(worst, 4000);
        // Where the rate is right from the start, what the device lost is padded as soon as
        // the device says so, rather than once it adds up to the tolerance.
        if (c.delivers == 48000) {
            EXPECT_LE(worst, 800);
        }
        // The audio was lost: the timeline padded for it.
        EXPECT_GT(h.sink->silenceFrames, 8000);

        // A verdict that the rate differs only where it really does, and then the right one.
        std::vector<nlohmann::json> mismatches;
        for (const auto& r : h.eventsNamed("rebuilt"))
            if (r["reason"] == "measured_rate_mismatch") mismatches.push_back(r);
        if (c.delivers == 48000) {
            EXPECT_TRUE(mismatches.empty()) << nlohmann::json(mismatches).dump();
        } else {
            ASSERT_EQ(mismatches.size(), 1u);
            EXPECT_EQ(mismatches[0]["sampleRate"], 44100);
        }
        EXPECT_EQ(h.capture->deliveredRate(), c.delivers);
        const auto padding = h.eventsNamed("padding");
        ASSERT_FALSE(padding.empty());
        EXPECT_EQ(padding.back()["sampleRate"], c.delivers);

        // And the tone at its pitch once the losses are over.
        const auto unit = toUnit(h.sink->stream);
        ASSERT_GT(unit.size(), 16000u * 6);
        const std::span<const double> tail(unit.data() + unit.size() - 16000 * 5, 16000 * 5);
        EXPECT_NEAR(dominantFrequency(tail, 16000), 440, 440 * 0.01);
    }
}

}  // namespace
}  // namespace kelvora::test
