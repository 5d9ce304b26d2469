// Building the device graph: every step's failure, what the graph is made of, teardown.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "CaptureHarness.h"

namespace kelvora::test {
namespace {

std::string errorLine(const std::string& code, const std::string& message) {
    return eventLine("error", {{"code", Field::string(code)}, {"message", Field::string(message)}});
}

SimFault fault(HalOp op, OSStatus status, std::optional<FourCC> selector = std::nullopt,
               std::optional<FourCC> scope = std::nullopt) {
    SimFault f;
    f.op = op;
    f.status = status;
    f.selector = selector;
    f.scope = scope;
    return f;
}

struct FailureCase {
    const char* name;
    std::function<void(SimAudioConfig&, SystemAudioCapture::Options&)> setup;
    std::string code;
    std::string message;
};

TEST(Build, EveryStepFailsWithItsErrorLineAndLeavesNothingBehind) {
    const std::string who = std::to_string(status::permissionWho);
    const std::string nope = std::to_string(status::permissionNope);
    const std::string hog = std::to_string(status::permissionDenied);
    const std::string what = std::to_string(status::unspecified);
    const std::vector<FailureCase> cases = {
        {"no default output", [](auto& c, auto&) { c.defaultOutput = ""; }, "no_output_device",
         "There is no default output device to clock the system-audio tap."},
        {"no device UID",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::getPropertyData, status::unspecified, sel::deviceUID));
         },
         "no_output_device", "There is no default output device to clock the system-audio tap."},
        {"permission refused who?",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::createProcessTap, status::permissionWho));
         },
         "tcc_denied",
         "System audio tap was refused (status " + who +
             "); grant System Audio Recording in Privacy & Security."},
        {"permission refused nope",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::createProcessTap, status::permissionNope));
         },
         "tcc_denied",
         "System audio tap was refused (status " + nope +
             "); grant System Audio Recording in Privacy & Security."},
        {"permission refused !hog",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::createProcessTap, status::permissionDenied));
         },
         "tcc_denied",
         "System audio tap was refused (status " + hog +
             "); grant System Audio Recording in Privacy & Security."},
        {"tap success with ID 0",
         [](auto& c, auto&) {
             auto f = fault(HalOp::createProcessTap, noErr);
             f.zeroId = true;
             c.faults.push_back(f);
         },
         "tap_create_failed", "AudioHardwareCreateProcessTap failed with status 0."},
        {"tap other status",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::createProcessTap, status::unspecified));
         },
         "tap_create_failed", "AudioHardwareCreateProcessTap failed with status " + what + "."},
        {"aggregate failure",
         [](auto& c, auto&) { c.faults.push_back(fault(HalOp::createAggregateDevice, -50)); },
         "aggregate_create_failed", "AudioHardwareCreateAggregateDevice failed with status -50."},
        {"unreadable tap format",
         [](auto& c, auto&) {
             c.faults.push_back(fault(HalOp::getPropertyData, status::unspecified, sel::tapFormat));
         },
         "format_unavailable", "Could not read the process tap's stream format."},
        {"no usable rate",
         [](auto& c, auto&) {
             // Every candidate below the usable range.
             SimDevice d;
             d.uid = "slow";
             d.nominalRate = 500;
             c.devices = {d};
             c.tapFormat = simStreamFormat(500, 2, SimSampleType::float32, true);
         },
         "format_unavailable", "Could not tell the rate the system-audio tap delivers at."},
        {"unusable delivered format",
         [](auto& c, auto&) {
             c.tapFormat.formatID = fourCC("aac ");
             c.tapStreamFormat = c.tapFormat;
         },
         "format_unavailable", "The system-audio tap's delivered format is not usable."},
        {"too few input buffers",
         [](auto& c, auto&) {
             c.faults.push_back(
                 fault(HalOp::getPropertyDataSize, status::unspecified, sel::streamConfiguration));
         },
         "tap_stream_missing", "The aggregate device exposes 0 input buffer(s); the tap needs 1."},
        {"too few planar buffers",
         [](auto& c, auto&) {
             c.tapFormat = simStreamFormat(0, 2, SimSampleType::float32, false);
             auto f = fault(HalOp::getPropertyDataSize, noErr, sel::streamConfiguration);
             f.size = 4;  // a list whose count word says 0
             c.faults.push_back(f);
         },
         "tap_stream_missing", "The aggregate device exposes 0 input buffer(s); the tap needs 2."},
        {"converter failure",
         [](auto&, auto& o) {
             o.makeConverter = [](const AudioFormat&, const AudioFormat&) {
                 return std::unique_ptr<AudioConverter>();
             };
         },
         "converter_failed", ""},
        {"I/O proc failure",
         [](auto& c, auto&) { c.faults.push_back(fault(HalOp::createIOProcID, -66)); },
         "ioproc_failed", "AudioDeviceCreateIOProcIDWithBlock failed with status -66."},
        {"device start failure",
         [](auto& c, auto&) { c.faults.push_back(fault(HalOp::deviceStart, status::badDevice)); },
         "device_start_failed",
         "AudioDeviceStart failed with status " + std::to_string(status::badDevice) + "."},
        {"an error that is not a capture failure",
         [](auto&, auto& o) {
             o.makeConverter = [](const AudioFormat&,
                                  const AudioFormat&) -> std::unique_ptr<AudioConverter> {
                 throw std::runtime_error("converter exploded");
             };
         },
         "internal", "converter exploded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAudioConfig config;
        SystemAudioCapture::Options options;
        c.setup(config, options);
        CaptureHarness h(config, options);
        EXPECT_FALSE(h.start());
        EXPECT_EQ(h.exitStatus, 1);
        const auto lines = h.lines();
        ASSERT_EQ(lines.size(), 1u);
        if (c.message.empty()) {
            // The converter's message names the input format as the platform describes it.
            const auto j = nlohmann::json::parse(lines[0]);
            EXPECT_EQ(j["code"], c.code);
            const std::string m = j["message"];
            EXPECT_EQ(m.rfind("Could not build an audio converter from ", 0), 0u) << m;
            EXPECT_NE(m.find(" to 16 kHz mono s16le."), std::string::npos) << m;
        } else {
            EXPECT_EQ(lines[0] + "\n", errorLine(c.code, c.message));
        }
        EXPECT_EQ(h.hal->live(), SimAudioLive{}) << "objects left behind";
        EXPECT_EQ(h.sink->total(), 0);
    }
}

TEST(Build, StreamUsageFailureWarnsAndCaptureGoesOn) {
    for (const FourCC scope : {scope::input, scope::output}) {
        SCOPED_TRACE(fourCCText(scope));
        SimAudioConfig config;
        config.faults.push_back(fault(HalOp::setPropertyData, -10, sel::ioProcStreamUsage, scope));
        CaptureHarness h(config);
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.run(200 * kMs));
        const auto lines = h.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0] + "\n",
                  eventLine("warning",
                            {{"code", Field::string("stream_usage_unset")},
                             {"message", Field::string("Could not limit the aggregate to the tap's "
                                                       "stream (status -10).")}}));
        EXPECT_EQ(nlohmann::json::parse(lines[1])["event"], "started");
        // The input restriction stays when only the output scope failed.
        const auto writes = h.hal->streamUsageWrites();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().scope, scope::input);
        EXPECT_EQ(writes.front().status, scope == scope::input ? -10 : noErr);
        EXPECT_EQ(writes.size(), scope == scope::input ? 1u : 2u);
    }
}

TEST(Build, GraphIsATapInAPrivateAggregateClockedByTheOutput) {
    CaptureHarness h;
    ASSERT_TRUE(h.start());
    const auto taps = h.hal->createdTaps();
    const auto aggs = h.hal->createdAggregates();
    ASSERT_EQ(taps.size(), 1u);
    ASSERT_EQ(aggs.size(), 1u);
    EXPECT_EQ(taps[0].name, "KelvoraSystemAudioTap");
    EXPECT_TRUE(taps[0].isPrivate);
    EXPECT_EQ(taps[0].muteBehavior, 0);
    EXPECT_TRUE(taps[0].excludedProcesses.empty());
    EXPECT_EQ(aggs[0].name, "KelvoraSystemAudioAggregate");
    EXPECT_EQ(aggs[0].master, "sim-output");
    EXPECT_TRUE(aggs[0].isPrivate);
    EXPECT_FALSE(aggs[0].stacked);
    EXPECT_FALSE(aggs[0].tapAutoStart);
    ASSERT_EQ(aggs[0].subdevices.size(), 1u);
    EXPECT_EQ(aggs[0].subdevices[0].uid, "sim-output");
    ASSERT_EQ(aggs[0].taps.size(), 1u);
    EXPECT_TRUE(aggs[0].taps[0].drift);
    EXPECT_EQ(aggs[0].taps[0].uid, taps[0].uuid);
    EXPECT_EQ(aggs[0].uid.size(), 36u);
    for (char ch : aggs[0].uid)
        EXPECT_FALSE(ch >= 'a' && ch <= 'z') << "aggregate UID must be upper case";
    // Only the tap's stream (the last input stream) feeds the callback; no output stream.
    const auto writes = h.hal->streamUsageWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].scope, scope::input);
    EXPECT_EQ(writes[0].flags.back(), 1u);
    for (std::size_t i = 0; i + 1 < writes[0].flags.size(); ++i)
        EXPECT_EQ(writes[0].flags[i], 0u);
    EXPECT_EQ(writes[1].scope, scope::output);
    for (auto f : writes[1].flags)
        EXPECT_EQ(f, 0u);
    EXPECT_EQ(h.capture->deviceListenerCount(), 5u);
    EXPECT_TRUE(h.capture->watchingDefaultOutput());
}

TEST(Build, TapBuffersAreTheLastOnesWhenTheAggregateHasMoreInputs) {
    SimAudioConfig config;
    SimDevice d;
    d.uid = "with-mic";
    d.inputStreams.push_back(SimInputStream{});
    config.devices = {d};
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(100 * kMs));
    const auto started = h.eventsNamed("started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["tapBufferIndex"], 1);
    EXPECT_EQ(started[0]["layout"], "interleaved");
    EXPECT_TRUE(h.sink->nonZero);
}

TEST(Build, StreamFormatThatDoesNotFitIsIgnoredForTheBuffersButGivesTheRate) {
    struct Case {
        const char* name;
        std::function<void(AudioStreamBasicDescription&)> spoil;
    };
    const std::vector<Case> cases = {
        {"format ID", [](auto& f) { f.formatID = fourCC("aac "); }},
        {"no channels", [](auto& f) { f.channelsPerFrame = 0; }},
        {"no bytes per frame", [](auto& f) { f.bytesPerFrame = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAudioConfig config;
        config.signal = SimSignal::sine(997);
        auto streamFormat = simStreamFormat(44100, 2, SimSampleType::float32, true);
        c.spoil(streamFormat);
        config.tapStreamFormat = streamFormat;
        CaptureHarness h(config);
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.run(100 * kMs));
        const auto started = h.eventsNamed("started");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0]["rateSource"], "stream");
        EXPECT_EQ(started[0]["streamRate"], 44100);
        EXPECT_EQ(started[0]["sampleRate"], 44100);  // the stream's rate, with the tap's layout
        EXPECT_EQ(started[0]["channels"], 2);
    }
}

TEST(Build, WithoutATapStreamFourListenersAndTheTapFormat) {
    SimAudioConfig config;
    auto f = fault(HalOp::getPropertyDataSize, noErr, sel::streams, scope::input);
    f.size = 0;
    config.faults.push_back(f);
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    EXPECT_EQ(h.capture->tapStreamID(), 0u);
    EXPECT_EQ(h.capture->deviceListenerCount(), 4u);
    ASSERT_TRUE(h.run(100 * kMs));
    const auto started = h.eventsNamed("started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["streamRate"], 0);
    EXPECT_EQ(started[0]["rateSource"], "aggregate");
}

TEST(Build, EveryBuildUsesFreshIdentifiers) {
    SimAudioConfig config;
    SimDevice a, b;
    a.uid = "a";
    b.uid = "b";
    config.devices = {a, b};
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(kSec));
    const auto taps = h.hal->createdTaps();
    const auto aggs = h.hal->createdAggregates();
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_NE(taps[0].uuid, taps[1].uuid);
    EXPECT_NE(aggs[0].uid, aggs[1].uid);
    EXPECT_EQ(aggs[1].master, "b");
    EXPECT_EQ(h.hal->live().taps, 1u);
    EXPECT_EQ(h.hal->live().aggregates, 1u);
}

TEST(Lifecycle, StopTearsDownAndAnnouncesOnlyAfterStarted) {
    {
        SimAudioConfig config;
        config.signal = SimSignal::sine(997);
        CaptureHarness h(config);
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.run(100 * kMs));
        h.stop();
        h.stop();  // the second does nothing
        EXPECT_EQ(h.eventNames(), (std::vector<std::string>{"started", "stopped"}));
        EXPECT_EQ(h.hal->live(), SimAudioLive{});
        // Nothing runs on after the stop: no callback, no timer line.
        const auto frames = h.sink->total();
        ASSERT_TRUE(h.run(120 * kSec));
        EXPECT_EQ(h.sink->total(), frames);
        EXPECT_EQ(h.eventNames().size(), 2u);
    }
    {
        // Stopped before the first frames: torn down, no "stopped".
        SimAudioConfig config;
        CaptureHarness h(config);
        h.hal->setStalled(true);
        ASSERT_TRUE(h.start());
        h.stop();
        EXPECT_TRUE(h.lines().empty());
        EXPECT_EQ(h.hal->live(), SimAudioLive{});
    }
}

TEST(Lifecycle, TeardownWaitsForTheIoQueue) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(50 * kMs));
    // A callback queued on io but not yet run when stop() comes still runs before the
    // aggregate device is destroyed.
    bool ranBeforeStop = false;
    h.capture->ioQueue()->async([&] { ranBeforeStop = h.hal->live().aggregates == 1; });
    h.stop();
    EXPECT_TRUE(ranBeforeStop);
}

}  // namespace
}  // namespace kelvora::test
