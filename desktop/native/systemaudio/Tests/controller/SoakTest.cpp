// A day of device trouble on virtual time: thousands of random events (output switches,
// rate and format changes, stalls, rate mismatches, layout flips, empty callbacks) in a
// seeded order, with the capture's promises checked after every event and at the end.
//
//   KELVORA_SOAK_SEED=<n>   replay one run (the seed of a failing run is printed)
//   KELVORA_SOAK_HOURS=<h>  virtual hours (default 24)

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "CaptureHarness.h"

namespace kelvora::test {
namespace {

// Conversion quality is tested elsewhere; here only the frame accounting matters, so the
// soak converts with a cheap rate-exact decimator instead of the resampler.
class CountingConverter final : public AudioConverter {
  public:
    CountingConverter(const AudioFormat& in, const AudioFormat& out) : in_(in), out_(out) {}
    const AudioFormat& inputFormat() const override { return in_; }
    const AudioFormat& outputFormat() const override { return out_; }
    double delayFrames() const override { return 0; }

    ConvertResult convert(PCMBuffer& output, InputBlock input) override {
        InputStatus status = InputStatus::haveData;
        const PCMBuffer* buffer = input(status);
        std::uint32_t produced = 0;
        if (status == InputStatus::haveData && buffer != nullptr) {
            carry_ += static_cast<double>(buffer->frameLength()) * 16000.0 / in_.sampleRate();
            const auto whole = static_cast<std::uint32_t>(carry_);
            produced = std::min(whole, output.frameCapacity());
            carry_ -= produced;
        }
        std::int16_t* samples = output.int16ChannelData();
        for (std::uint32_t i = 0; i < produced; ++i)
            samples[i] = 100;
        output.setFrameLength(produced);
        return {};
    }

  private:
    AudioFormat in_;
    AudioFormat out_;
    double carry_ = 0;
};

// Records every write against the clock: how far the stream is from where the clock says
// it should be once the write is counted.
class ClockCheckingSink final : public PCMOutput {
  public:
    ClockCheckingSink(std::shared_ptr<VirtualDispatch> d) : d_(std::move(d)) {}
    void attach(std::shared_ptr<Timeline> t) { timeline_ = std::move(t); }

    void write(std::span<const std::int16_t> samples) override {
        check(static_cast<std::int64_t>(samples.size()));
    }
    void writeSilence(std::int64_t frames) override { check(frames); }

    std::int64_t worstDrift = 0;
    std::uint64_t writes = 0;

  private:
    void check(std::int64_t frames) {
        ++writes;
        const Nanos origin = timeline_->originNanos();
        if (origin == 0 || d_->now() <= origin) return;
        const auto expected =
            static_cast<std::int64_t>(static_cast<double>(d_->now() - origin) / 1e9 * 16000);
        const std::int64_t drift = timeline_->writtenFrames() + frames - expected;
        if (std::llabs(drift) > std::llabs(worstDrift)) worstDrift = drift;
    }

    std::shared_ptr<VirtualDispatch> d_;
    std::shared_ptr<Timeline> timeline_;
};

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(Soak, ADayOfRandomDeviceEventsKeepsEveryPromise) {
    const std::uint64_t seed = envNumber("KELVORA_SOAK_SEED", std::random_device{}());
    const std::uint64_t hours = envNumber("KELVORA_SOAK_HOURS", 24);
    SCOPED_TRACE("replay with KELVORA_SOAK_SEED=" + std::to_string(seed));
    std::printf("soak seed %llu, %llu virtual hours\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(hours));
    std::mt19937_64 rng(seed);
    auto pick = [&](auto lo, auto hi) {
        return std::uniform_int_distribution<decltype(lo)>(lo, hi)(rng);
    };

    SimAudioConfig config;
    const double rates[] = {44100, 48000, 96000};
    for (const char* uid : {"speakers", "headset", "hdmi"}) {
        SimDevice d;
        d.uid = uid;
        d.nominalRate = rates[pick(0, 2)];
        d.ioPeriod = 100 * kMs;  // long periods keep a virtual day cheap
        config.devices.push_back(d);
    }
    // Silence renders for free; what is played does not matter to the counting converter.
    config.signal = SimSignal::silence();
    SystemAudioCapture::Options options;
    options.makeConverter = [](const AudioFormat& in, const AudioFormat& out) {
        return std::unique_ptr<AudioConverter>(new CountingConverter(in, out));
    };
    auto dispatch = VirtualDispatch::make();
    options.onFatal = processEnder(dispatch);
    auto hal = std::make_shared<SimAudioHardware>(dispatch, config);
    auto sink = std::make_shared<ClockCheckingSink>(dispatch);
    CapturedEvents events;
    auto capture = SystemAudioCapture::make(dispatch, hal, sink, options);
    sink->attach(capture->timeline());
    const Nanos start = dispatch->now();

    std::size_t eventsRun = 0;
    std::string last = "start";
    try {
        capture->start();
        const Nanos end = start + hours * 3600 * kSec;
        while (dispatch->now() < end) {
            // Quiet time between events: long enough that the rebuild guard never trips.
            dispatch->advance(pick(std::uint64_t{15}, std::uint64_t{45}) * kSec);

            // Promises that hold between events.
            const SimAudioLive live = hal->live();
            ASSERT_EQ(live.taps, 1u) << "after " << last;
            ASSERT_EQ(live.aggregates, 1u) << "after " << last;
            ASSERT_EQ(live.procs, 1u) << "after " << last;
            ASSERT_EQ(live.startedProcs, 1u) << "after " << last;
            ASSERT_EQ(live.listeners, capture->deviceListenerCount() + 1) << "after " << last;
            ASSERT_EQ(live.strings, 0u) << "after " << last;
            ASSERT_LE(std::llabs(sink->worstDrift), 4000 + 1600) << "after " << last;
            sink->worstDrift = 0;

            // The next event.
            const auto out = hal->defaultOutput();
            switch (pick(0, 7)) {
                case 0: {
                    const char* uids[] = {"speakers", "headset", "hdmi"};
                    const auto to = hal->deviceID(uids[pick(0, 2)]);
                    hal->setDefaultOutput(to);
                    last = "output switch";
                    break;
                }
                case 1:
                    hal->setNominalRate(hal->deviceID(pick(0, 1) ? "speakers" : "headset"),
                                        rates[pick(0, 2)]);
                    last = "rate change";
                    break;
                case 2: {
                    const std::uint32_t channels[] = {1, 2, 6};
                    const SimSampleType types[] = {SimSampleType::float32, SimSampleType::int16,
                                                   SimSampleType::int32};
                    hal->setTapFormat(simStreamFormat(0, channels[pick(0, 2)], types[pick(0, 2)],
                                                      pick(0, 1) == 1));
                    last = "tap format change";
                    break;
                }
                case 3:
                    hal->stallFor(pick(std::uint64_t{100}, std::uint64_t{5000}) * kMs);
                    last = "stall";
                    break;
                case 4: {
                    const double wrong[] = {44100, 48000, 32000};
                    hal->setDeliveryRate(out, pick(0, 2) == 0
                                                  ? std::nullopt
                                                  : std::optional<double>(wrong[pick(0, 2)]));
                    last = "rate mismatch";
                    break;
                }
                case 5:
                    // The device hands over its buffers in the other layout for a while. (A graph
                    // built while the formats disagree with the buffers fails for good, so the
                    // flip ends before anything can rebuild.)
                    hal->setBufferLayout(pick(0, 1) == 1);
                    hal->scheduleChange(
                        dispatch->now() - start +
                            pick(std::uint64_t{100}, std::uint64_t{10000}) * kMs,
                        [](SimAudioHardware& h) { h.setBufferLayout(std::nullopt); });
                    last = "layout flip";
                    break;
                case 6: {
                    hal->setEmptyBuffers(true);
                    hal->scheduleChange(dispatch->now() - start +
                                            pick(std::uint64_t{100}, std::uint64_t{3000}) * kMs,
                                        [](SimAudioHardware& h) { h.setEmptyBuffers(false); });
                    last = "empty callbacks";
                    break;
                }
                default:
                    hal->stallFor(pick(std::uint64_t{2100}, std::uint64_t{3000}) * kMs);
                    last = "long stall";
                    break;
            }
            ++eventsRun;
        }
        dispatch->advance(60 * kSec);
    } catch (const SimulatedExit& e) {
        FAIL() << "the capture ended with status " << e.status << " after " << last << " (event "
               << eventsRun << "): "
               << events.text().substr(events.text().size() > 600 ? events.text().size() - 600 : 0);
    }
    EXPECT_GE(eventsRun, hours * 80);  // "a few thousand" over a day

    // Every generation that got audio was announced ("started" once, then "rebuilt").
    std::int64_t announced = 0;
    for (const auto& l : events.lines()) {
        if (l.rfind("{\"event\":\"started\"", 0) == 0) ++announced;
        if (l.rfind("{\"event\":\"rebuilt\"", 0) == 0 &&
            l.find("measured_rate_mismatch") == std::string::npos) {
            ++announced;
        }
        EXPECT_EQ(l.find("\"event\":\"error\""), std::string::npos) << l;
    }
    EXPECT_TRUE(capture->ioConfirmed());
    EXPECT_EQ(announced, capture->rebuildCount() + 1);
    std::printf("soak: %zu events, %lld rebuilds, %llu writes\n", eventsRun,
                static_cast<long long>(capture->rebuildCount()),
                static_cast<unsigned long long>(sink->writes));

    try {
        capture->stop();
    } catch (const SimulatedExit&) {
        FAIL() << "stop ended the process";
    }
    EXPECT_EQ(hal->live(), SimAudioLive{});
}

}  // namespace
}  // namespace kelvora::test
