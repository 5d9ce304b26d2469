// Capture mode of the built helper against a real PulseAudio server with null sinks: what
// plays comes out as the 16 kHz stream, and device changes, a lost sink and a lost server
// end as the desktop application expects.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/AudioAnalysis.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoOutputDevice =
    "{\"event\":\"error\",\"code\":\"no_output_device\",\"message\":\"There is no default output "
    "device to clock the system-audio tap.\"}";

std::vector<nlohmann::json> events(const std::string& err, const std::string& name = "") {
    std::vector<nlohmann::json> out;
    for (const auto& line : splitLines(err)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        if (name.empty() || j["event"] == name) out.push_back(j);
    }
    return out;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

ChildOptions helperOptions(const PulseServer& server) {
    ChildOptions o = server.clientOptions();
    o.unsetEnv.push_back("KELVORA_SIM");
    return o;
}

// The helper as the desktop application runs it, with the times that bound its stream.
struct Helper {
    explicit Helper(const PulseServer& server)
        : spawned(Clock::now()), child(helperPath(), {}, helperOptions(server)) {}

    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = 8000ms) {
        return child.waitForStderrContaining("\"event\":\"" + event + "\"", timeout);
    }
    // SIGTERM, as the application stops it: "stopped" and status 0.
    void stop() {
        signalled = Clock::now();
        child.signal(SIGTERM);
        const ExitInfo exit = child.wait(10000ms);
        EXPECT_TRUE(exit.exited) << child.stderrBytes();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(splitLines(child.stderrBytes()).back(), "{\"event\":\"stopped\"}");
    }
    // The stream begins with the first buffer, before "started" reached us, and ends at the
    // signal; silence fills whatever a rebuild left out.
    std::vector<double> checkedStream(Clock::time_point started) {
        const PCMStream stream = parsePCMStream(child.stdoutBytes());
        EXPECT_TRUE(stream.wellFormed);
        const double length = static_cast<double>(stream.samples.size()) / 16000.0;
        EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
        EXPECT_GE(length, seconds(signalled - started) - 0.25);
        return toUnit(stream.samples);
    }

    Clock::time_point spawned;
    Clock::time_point signalled;
    ChildProcess child;
};

// The stretch of `x` from `from` seconds for `length` seconds.
std::span<const double> at(const std::vector<double>& x, double from, double length) {
    const auto first = static_cast<std::size_t>(from * 16000);
    const auto n = static_cast<std::size_t>(length * 16000);
    if (first + n > x.size()) return {};
    return std::span<const double>(x.data() + first, n);
}

struct ToneCase {
    int sinkRate;
    double frequency;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.frequency << " Hz into a " << c.sinkRate << " Hz sink";
}

class PulseTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(PulseTone, ComesOutAt16kHzAtItsFrequencyAndLevelInStepWithTheClock) {
    const ToneCase c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    server.addSink("speakers", c.sinkRate);
    server.setDefaultSink("speakers");
    // Half scale in both channels: the mix-down keeps that level.
    auto player = server.play(server.toneFile(c.frequency, 0.5, c.sinkRate, 10.0), "speakers");

    Helper helper(server);
    ASSERT_TRUE(helper.waitFor("started")) << helper.child.stderrBytes();
    const auto started = Clock::now();
    std::this_thread::sleep_for(2000ms);  // real time passes here: it is a real server
    helper.stop();

    const auto start = events(helper.child.stderrBytes(), "started");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["sampleRate"], c.sinkRate);
    EXPECT_EQ(start[0]["outputRate"], c.sinkRate);
    EXPECT_EQ(start[0]["channels"], 2);
    EXPECT_TRUE(events(helper.child.stderrBytes(), "error").empty());

    const auto unit = helper.checkedStream(started);
    // The last second and a half, well past the converter's start.
    const auto tail = at(unit, static_cast<double>(unit.size()) / 16000 - 1.6, 1.5);
    ASSERT_FALSE(tail.empty());
    EXPECT_NEAR(dominantFrequency(tail, 16000), c.frequency, c.frequency * 0.01);
    EXPECT_NEAR(decibels(fitTone(tail, 16000, c.frequency).amplitude / 0.5), 0, 1);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PulseTone,
                         ::testing::Values(ToneCase{48000, 440}, ToneCase{48000, 1000},
                                           ToneCase{44100, 1000}, ToneCase{96000, 440}),
                         [](const auto& test) {
                             return std::to_string(test.param.sinkRate) + "Hz_" +
                                    std::to_string(static_cast<int>(test.param.frequency)) + "Hz";
                         });

TEST(PulseCapture, SwitchingTheDefaultSinkRebuildsAndTheStreamGoesOn) {
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    server.addSink("speakers", 48000);
    server.addSink("headset", 44100);
    server.setDefaultSink("speakers");
    auto low = server.play(server.toneFile(440, 0.5, 48000, 12.0), "speakers");
    auto high = server.play(server.toneFile(1000, 0.5, 44100, 12.0), "headset");

    Helper helper(server);
    ASSERT_TRUE(helper.waitFor("started")) << helper.child.stderrBytes();
    const auto started = Clock::now();
    std::this_thread::sleep_for(1000ms);
    const auto switched = Clock::now();
    server.setDefaultSink("headset");
    ASSERT_TRUE(helper.waitFor("rebuilt")) << helper.child.stderrBytes();
    std::this_thread::sleep_for(1200ms);
    helper.stop();

    const auto rebuilt = events(helper.child.stderrBytes(), "rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u) << helper.child.stderrBytes();
    EXPECT_EQ(rebuilt[0]["reason"], "default_output_changed");
    EXPECT_EQ(rebuilt[0]["sampleRate"], 44100);
    EXPECT_EQ(rebuilt[0]["outputRate"], 44100);

    const auto unit = helper.checkedStream(started);
    // Before the switch the speakers' tone, at the end the headset's.
    // The stream starts a little before "started" reached us.
    const double before = seconds(switched - started) - 0.7;
    ASSERT_GT(before, 0.2);
    EXPECT_NEAR(dominantFrequency(at(unit, before, 0.5), 16000), 440, 4.4);
    const auto tail = at(unit, static_cast<double>(unit.size()) / 16000 - 0.8, 0.7);
    ASSERT_FALSE(tail.empty());
    EXPECT_NEAR(dominantFrequency(tail, 16000), 1000, 10);
}

class PulseSinkRemoved : public ::testing::TestWithParam<bool> {};

TEST_P(PulseSinkRemoved, RebuildsOntoTheNewDefaultOrEndsWithNoOutputDevice) {
    const bool anotherSink = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    server.addSink("speakers", 48000);
    if (anotherSink) server.addSink("headset", 48000);
    server.setDefaultSink("speakers");
    std::unique_ptr<ChildProcess> player;
    if (anotherSink) player = server.play(server.toneFile(1000, 0.5, 48000, 12.0), "headset");

    Helper helper(server);
    ASSERT_TRUE(helper.waitFor("started")) << helper.child.stderrBytes();
    const auto started = Clock::now();
    std::this_thread::sleep_for(500ms);
    server.removeSink("speakers");

    if (!anotherSink) {
        const ExitInfo exit = helper.child.wait(8000ms);
        EXPECT_FALSE(exit.timedOut);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(splitLines(helper.child.stderrBytes()).back(), kNoOutputDevice);
        return;
    }
    ASSERT_TRUE(helper.waitFor("rebuilt")) << helper.child.stderrBytes();
    std::this_thread::sleep_for(1000ms);
    helper.stop();
    const auto rebuilt = events(helper.child.stderrBytes(), "rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u) << helper.child.stderrBytes();
    // The server names a new default as the sink goes: either notice may come last.
    EXPECT_TRUE(rebuilt[0]["reason"] == "default_output_changed" ||
                rebuilt[0]["reason"] == "output_device_lost")
        << rebuilt[0];
    const auto unit = helper.checkedStream(started);
    const auto tail = at(unit, static_cast<double>(unit.size()) / 16000 - 0.8, 0.7);
    ASSERT_FALSE(tail.empty());
    EXPECT_NEAR(dominantFrequency(tail, 16000), 1000, 10);
}

INSTANTIATE_TEST_SUITE_P(Remaining, PulseSinkRemoved, ::testing::Bool(), [](const auto& test) {
    return test.param ? "AnotherSink" : "NoSinkLeft";
});

TEST(PulseCapture, AServerThatDiesEndsTheCaptureWithAnErrorNotAHang) {
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    server.addSink("speakers", 48000);
    server.setDefaultSink("speakers");
    Helper helper(server);
    ASSERT_TRUE(helper.waitFor("started")) << helper.child.stderrBytes();
    std::this_thread::sleep_for(300ms);
    server.kill();
    const ExitInfo exit = helper.child.wait(8000ms);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(splitLines(helper.child.stderrBytes()).back(), kNoOutputDevice);
}

TEST(PulseCapture, WithoutAServerThereIsNoOutputDevice) {
    ChildOptions o;
    o.env["PULSE_SERVER"] = "unix:/nonexistent/kelvora/native";
    o.unsetEnv.push_back("KELVORA_SIM");
    const RunResult r = runProgram(helperPath(), {}, o, 10000ms);
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kNoOutputDevice) + "\n");
}

}  // namespace
}  // namespace kelvora::test
