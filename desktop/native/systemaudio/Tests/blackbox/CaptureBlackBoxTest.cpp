// Capture mode as the desktop application runs it, under simulated audio devices.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/AudioAnalysis.h"
#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ChildOptions sim(const TempFile& scenario) {
    ChildOptions o;
    o.env["KELVORA_SIM"] = scenario.path();
    return o;
}

std::vector<nlohmann::json> events(const std::string& err, const std::string& name = "") {
    std::vector<nlohmann::json> out;
    for (const auto& l : splitLines(err)) {
        auto j = nlohmann::json::parse(l);
        if (name.empty() || j["event"] == name) out.push_back(j);
    }
    return out;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const char* kSineScenario = R"({
  "description": "A 48 kHz stereo output playing a 997 Hz tone.",
  "audio": {
    "devices": [ { "uid": "speakers", "rate": 48000 } ],
    "tap": { "signal": { "kind": "sine", "frequency": 997, "level": 0.5 } }
  }
})";

TEST(Capture, ToneComesOutAsA16kHzMonoStreamInStepWithTheClock) {
    for (const int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        TempFile scenario(kSineScenario);
        const auto spawned = Clock::now();
        ChildProcess child(helperPath(), {}, sim(scenario));
        ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(5000)));
        const auto started = Clock::now();
        std::this_thread::sleep_for(milliseconds(1500));  // let it capture: real time passes here
        const auto signalled = Clock::now();
        child.signal(signo);
        const auto exit = child.wait(milliseconds(10000));
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 0);

        const auto lines = events(child.stderrBytes());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front()["event"], "started");
        EXPECT_EQ(splitLines(child.stderrBytes()).back(), "{\"event\":\"stopped\"}");

        const PCMStream stream = parsePCMStream(child.stdoutBytes());
        ASSERT_TRUE(stream.wellFormed);
        const double length = static_cast<double>(stream.samples.size()) / 16000.0;
        // The stream begins with the first buffer (before "started" reached us) and ends at
        // the signal.
        EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
        EXPECT_GE(length, seconds(signalled - started) - 0.25);

        const auto unit = toUnit(stream.samples);
        const std::span<const double> steady(unit.data() + 1600,
                                             unit.size() - 1600);  // past the converter's start
        EXPECT_NEAR(dominantFrequency(steady, 16000), 997, 997 * 0.01);
        // Both channels carry the tone at half scale; the mix-down keeps that level.
        EXPECT_NEAR(fitTone(steady, 16000, 997).amplitude, 0.5, 0.05);
    }
}

TEST(Capture, FailedFirstBuildWritesOneErrorAndNothingOnStdout) {
    TempFile scenario(R"({"audio": {"devices": [{"uid": "a"}], "defaultOutput": null}})");
    const auto r = runProgram(helperPath(), {}, sim(scenario));
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "{\"event\":\"error\",\"code\":\"no_output_device\",\"message\":\"There is no "
              "default output device to "
              "clock the system-audio tap.\"}\n");
}

TEST(Capture, AReaderThatGoesAwayDoesNotStopTheCapture) {
    TempFile scenario(kSineScenario);
    ChildProcess child(helperPath(), {}, sim(scenario));
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(5000)));
    child.closeStdout();
    std::this_thread::sleep_for(milliseconds(500));
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(splitLines(child.stderrBytes()).back(), "{\"event\":\"stopped\"}");
}

TEST(Capture, RebuildsOnDeviceChangesKeepTheStreamContinuous) {
    TempFile scenario(R"({
      "audio": {
        "devices": [ { "uid": "speakers", "rate": 48000 }, { "uid": "headset", "rate": 48000 } ],
        "tap": { "signal": { "kind": "sine", "frequency": 997 } },
        "events": [
          { "at": 0.6, "defaultOutput": "headset" },
          { "at": 1.4, "device": "headset", "rate": 44100 }
        ]
      }
    })");
    const auto spawned = Clock::now();
    ChildProcess child(helperPath(), {}, sim(scenario));
    ASSERT_TRUE(child.waitForStderr(
        [](const std::string& s) {
            std::size_t n = 0;
            for (std::size_t p = s.find("\"rebuilt\""); p != std::string::npos;
                 p = s.find("\"rebuilt\"", p + 1))
                ++n;
            return n >= 2;
        },
        milliseconds(8000)))
        << child.stderrBytes();
    std::this_thread::sleep_for(milliseconds(300));
    const auto signalled = Clock::now();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_EQ(exit.status, 0);

    const auto rebuilt = events(child.stderrBytes(), "rebuilt");
    ASSERT_EQ(rebuilt.size(), 2u) << child.stderrBytes();
    EXPECT_EQ(rebuilt[0]["reason"], "default_output_changed");
    EXPECT_EQ(rebuilt[0]["sampleRate"], 48000);
    // A rate change of the clocking device changes its rate, the aggregate's, the tap's and
    // its stream's formats at once; the last notice names the rebuild.
    EXPECT_EQ(rebuilt[1]["sampleRate"], 44100);
    EXPECT_EQ(rebuilt[1]["outputRate"], 44100);

    const PCMStream stream = parsePCMStream(child.stdoutBytes());
    ASSERT_TRUE(stream.wellFormed);
    const double length = static_cast<double>(stream.samples.size()) / 16000.0;
    // Silence fills the rebuilds' gaps: the stream spans the run.
    EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
    EXPECT_GE(length, seconds(signalled - spawned) - 0.5);
    const auto unit = toUnit(stream.samples);
    const std::size_t tail = 16000 * 3 / 10;  // the last 300 ms, after both rebuilds
    ASSERT_GT(unit.size(), tail);
    EXPECT_NEAR(
        dominantFrequency(std::span<const double>(unit.data() + unit.size() - tail, tail), 16000),
        997, 10);
}

}  // namespace
}  // namespace kelvora::test
