// Capture mode as the desktop application runs it, under simulated audio devices.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/AudioAnalysis.h"
#include "support/ChildProcess.h"
#include "support/Descriptors.h"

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
        ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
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
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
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
    // Times are measured from the helper's own first line: a helper that starts slowly (a
    // sanitizer build beside a compiler) has not been streaming all the while since the spawn.
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)))
        << child.stderrBytes();
    const auto started = Clock::now();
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
    // Silence fills the rebuilds' gaps: the stream spans the run, from its first buffer
    // (before "started" reached us) to the signal.
    EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
    EXPECT_GE(length, seconds(signalled - started) - 0.25);
    const auto unit = toUnit(stream.samples);
    const std::size_t tail = 16000 * 3 / 10;  // the last 300 ms, after both rebuilds
    ASSERT_GT(unit.size(), tail);
    EXPECT_NEAR(
        dominantFrequency(std::span<const double>(unit.data() + unit.size() - tail, tail), 16000),
        997, 10);
}

// The chunks before the end are whole; the last one may have been cut where the process
// ended (a reader that never reads again loses only what it would never have read).
bool framedUpToACutTail(const std::string& bytes) {
    const PCMStream stream = parsePCMStream(bytes);
    if (stream.wellFormed) return true;
    std::size_t consumed = 0;
    for (const std::uint32_t length : stream.chunkBytes)
        consumed += 4 + length;
    const std::string_view tail = std::string_view(bytes).substr(consumed);
    if (tail.size() < 4) return true;
    const auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(tail[k]));
    };
    const std::uint32_t length = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    return length >= 2 && length % 2 == 0 && length <= 32000 && tail.size() < 4 + length;
}

ChildOptions slowReader(const TempFile& scenario) {
    ChildOptions o = sim(scenario);
    o.stdoutPipeBytes = 4096;  // the smallest pipe: a pause of the reader blocks the writer at once
    return o;
}

TEST(SlowReader, SigtermEndsTheCaptureWithinASecondWhenTheReaderNeverReadsAgain) {
    TempFile scenario(kSineScenario);
    ChildProcess child(helperPath(), {}, slowReader(scenario));
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    std::this_thread::sleep_for(milliseconds(1000));
    child.pauseStdout(true);
    std::this_thread::sleep_for(milliseconds(3000));  // the writer is blocked by now
    const auto signalled = Clock::now();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    const double took = seconds(Clock::now() - signalled);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(splitLines(child.stderrBytes()).back(), "{\"event\":\"stopped\"}");
    EXPECT_TRUE(framedUpToACutTail(child.stdoutBytes()));
}

TEST(SlowReader, PausesOfTheReaderAreNoDeviceStallAndTheStreamKeepsTime) {
    TempFile scenario(kSineScenario);
    const auto spawned = Clock::now();
    ChildProcess child(helperPath(), {}, slowReader(scenario));
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    const auto started = Clock::now();
    // Seven pauses of 3 s in about half a minute: before, each one was taken for a stalled
    // device, and six of them in a minute ended the capture.
    for (int i = 0; i < 7; ++i) {
        child.pauseStdout(true);
        std::this_thread::sleep_for(milliseconds(3000));
        child.pauseStdout(false);
        std::this_thread::sleep_for(milliseconds(1500));
    }
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"status\"", milliseconds(5000)));
    const auto signalled = Clock::now();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_EQ(exit.status, 0);

    EXPECT_TRUE(events(child.stderrBytes(), "rebuilt").empty()) << child.stderrBytes();
    EXPECT_TRUE(events(child.stderrBytes(), "error").empty()) << child.stderrBytes();
    const auto status = events(child.stderrBytes(), "status");
    ASSERT_FALSE(status.empty());
    // About 3 s of every 4.5 s of the first 30 s were spent waiting for the reader.
    EXPECT_GT(status[0]["readerHeldMs"].get<double>(), 15000);
    EXPECT_LT(status[0]["readerHeldMs"].get<double>(), 30000);

    const PCMStream stream = parsePCMStream(child.stdoutBytes());
    ASSERT_TRUE(stream.wellFormed);
    // The silence written for the time the reader held the stream back keeps it in step.
    const double length = static_cast<double>(stream.samples.size()) / 16000.0;
    EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
    EXPECT_GE(length, seconds(signalled - started) - 0.25);
}

TEST(SlowReader, ANonBlockingStandardOutputNeverCutsAChunk) {
    TempFile scenario(kSineScenario);
    ChildOptions options = slowReader(scenario);
    options.stdoutNonBlocking = true;
    ChildProcess child(helperPath(), {}, options);
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    for (int i = 0; i < 3; ++i) {
        child.pauseStdout(true);
        std::this_thread::sleep_for(milliseconds(700));
        child.pauseStdout(false);
        std::this_thread::sleep_for(milliseconds(300));
    }
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_EQ(exit.status, 0);
    const PCMStream stream = parsePCMStream(child.stdoutBytes());
    EXPECT_TRUE(stream.wellFormed);
    EXPECT_GT(stream.samples.size(), 16000u);
}

// The longest run of zero samples: silence padded into a steady tone.
std::size_t longestZeroRun(const std::vector<std::int16_t>& samples) {
    std::size_t longest = 0, run = 0;
    for (const std::int16_t s : samples) {
        run = s == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(SocketReader, AReaderThatDrainsEvery800MsLosesNothing) {
    // Node hands the helper a socket and reads it when its event loop gets round to it.
    TempFile scenario(kSineScenario);
    ChildOptions options = sim(scenario);
    options.socketStdio = true;
    const auto spawned = Clock::now();
    ChildProcess child(helperPath(), {}, options);
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    const auto started = Clock::now();
    while (Clock::now() - started < milliseconds(10500)) {
        child.pauseStdout(true);
        std::this_thread::sleep_for(milliseconds(800));
        child.pauseStdout(false);
        std::this_thread::sleep_for(milliseconds(60));
    }
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"padding\"", milliseconds(3000)));
    const auto signalled = Clock::now();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_EQ(exit.status, 0);

    const auto padding = events(child.stderrBytes(), "padding");
    ASSERT_FALSE(padding.empty());
    // A writer held up by each pause would pad about half the time; a machine too busy to
    // run the simulated device on time loses a few periods of its own, not the reader's.
    EXPECT_LT(padding[0]["paddedFrames"].get<int>(), 8000) << child.stderrBytes();
    EXPECT_EQ(padding[0]["droppedFrames"], 0) << child.stderrBytes();
    const PCMStream stream = parsePCMStream(child.stdoutBytes());
    ASSERT_TRUE(stream.wellFormed);
    const double length = static_cast<double>(stream.samples.size()) / 16000.0;
    EXPECT_LE(length, seconds(signalled - spawned) + 0.25);
    EXPECT_GE(length, seconds(signalled - started) - 0.25);
    // Every sample in order: no stretch of silence as long as a pause of the reader.
    const std::vector<std::int16_t> steady(stream.samples.begin() + 1600, stream.samples.end());
    EXPECT_LT(longestZeroRun(steady), 8000u);
    const auto unit = toUnit(steady);
    EXPECT_NEAR(dominantFrequency(unit, 16000), 997, 997 * 0.01);
    EXPECT_NEAR(fitTone(unit, 16000, 997).amplitude, 0.5, 0.05);
}

// One line of `strace -f` about a write to standard output (write or sendto on fd 1): whole
// ("= N"), cut by another thread's line ("<unfinished ...>"), or the rest of one cut earlier
// ("<... sendto resumed>) = N").
struct StraceWrite {
    enum Kind { Other, Whole, Unfinished, Resumed } kind = Other;
    std::string thread, asked, took;
};

StraceWrite parseStraceWrite(const std::string& line) {
    StraceWrite w;
    const auto space = line.find(' ');
    if (space == std::string::npos) return w;
    w.thread = line.substr(0, space);
    auto at = line.find_first_not_of(' ', space);
    if (at == std::string::npos) return w;
    const auto digitsAt = [&](std::size_t from) {
        auto end = from;
        if (end < line.size() && line[end] == '-') ++end;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        return line.substr(from, end - from);
    };
    // The result after the call's closing parenthesis; strace pads the space before "=" to a
    // column when it resumes a call ("<... sendto resumed>)             = 300").
    const auto result = [&]() -> std::string {
        const auto eq = line.rfind(" = ");
        if (eq == std::string::npos) return std::string();
        const auto close = line.find_last_not_of(' ', eq);
        return close != std::string::npos && line[close] == ')' ? digitsAt(eq + 3) : std::string();
    };
    const std::string rest = line.substr(at);
    if (rest.rfind("<... sendto resumed>", 0) == 0 || rest.rfind("<... write resumed>", 0) == 0) {
        w.took = result();
        if (!w.took.empty()) w.kind = StraceWrite::Resumed;
        return w;
    }
    if (rest.rfind("sendto(1, \"", 0) != 0 && rest.rfind("write(1, \"", 0) != 0) return w;
    // Past the quoted bytes (escapes included) and a "..." that says they were cut short.
    at = line.find('"', at) + 1;
    while (at < line.size() && line[at] != '"')
        at += line[at] == '\\' ? 2 : 1;
    if (at >= line.size()) return w;
    ++at;
    if (line.compare(at, 3, "...") == 0) at += 3;
    if (line.compare(at, 2, ", ") != 0) return w;
    w.asked = digitsAt(at + 2);
    if (w.asked.empty()) return w;
    const std::string cut = " <unfinished ...>";
    if (line.size() >= cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
        w.kind = StraceWrite::Unfinished;
    } else if (!(w.took = result()).empty()) {
        w.kind = StraceWrite::Whole;
    }
    return w;
}

TEST(SocketReader, StraceLinesAreReadAsStraceWritesThem) {
    struct Case {
        std::string line;
        StraceWrite::Kind kind;
        std::string asked, took;
    };
    const Case cases[] = {
        {R"(5420  sendto(1, "(\1\0\0\2600"..., 300, MSG_DONTWAIT|MSG_NOSIGNAL, NULL, 0) = 300)",
         StraceWrite::Whole, "300", "300"},
        {R"(5420  sendto(1, "(\1\0\0", 300, MSG_DONTWAIT, NULL, 0 <unfinished ...>)",
         StraceWrite::Unfinished, "300", ""},
        // A resumed call's result is padded to a column.
        {"7215  <... sendto resumed>)             = 300", StraceWrite::Resumed, "", "300"},
        {"7215  <... write resumed>) = 84", StraceWrite::Resumed, "", "84"},
        {R"(5420  write(1, "a = b", 5) = 5)", StraceWrite::Whole, "5", "5"},
        {R"(5420  sendto(2, "{}", 2, MSG_DONTWAIT, NULL, 0) = 2)", StraceWrite::Other, "", ""},
    };
    for (const Case& c : cases) {
        const StraceWrite w = parseStraceWrite(c.line);
        EXPECT_EQ(w.kind, c.kind) << c.line;
        if (c.kind != StraceWrite::Resumed) {
            EXPECT_EQ(w.asked, c.asked) << c.line;
        }
        EXPECT_EQ(w.took, c.took) << c.line;
    }
}

TEST(SocketReader, EveryChunkGoesOutInOneSystemCallAndNothingPolls) {
    TempFile scenario(kSineScenario);
    ChildOptions options = sim(scenario);
    options.socketStdio = true;
    ChildProcess child(helperPath(), {}, options);
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    // Every thread of the running helper, for 10 s of a reader that keeps up.
    TempFile trace("", "strace.txt");
    ChildProcess strace("/usr/bin/strace",
                        {"-f", "-qq", "-e", "signal=none", "-e",
                         "trace=write,writev,sendto,sendmsg,poll,ppoll,select,pselect6", "-o",
                         trace.path(), "-p", std::to_string(child.pid())});
    std::this_thread::sleep_for(milliseconds(10000));
    strace.signal(SIGINT);  // detaches
    EXPECT_FALSE(strace.wait(milliseconds(10000)).timedOut) << strace.stderrBytes();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(milliseconds(10000)).status, 0);

    // A call another thread interrupts is split in two lines: "<unfinished ...>" and
    // "<... resumed>".
    std::ifstream in(trace.path());
    std::map<std::string, std::string> unfinished;  // thread -> size asked
    std::vector<std::uint32_t> sizes;
    std::size_t polls = 0;
    const auto record = [&](const std::string& asked, const std::string& took,
                            const std::string& line) {
        EXPECT_EQ(asked, took) << "a write that the OS took only in part: " << line;
        sizes.push_back(static_cast<std::uint32_t>(std::stoul(asked)));
    };
    for (std::string line; std::getline(in, line);) {
        const StraceWrite w = parseStraceWrite(line);
        if (w.kind == StraceWrite::Whole) {
            record(w.asked, w.took, line);
        } else if (w.kind == StraceWrite::Unfinished) {
            unfinished[w.thread] = w.asked;
        } else if (w.kind == StraceWrite::Resumed && unfinished.count(w.thread) != 0) {
            record(unfinished[w.thread], w.took, line);
            unfinished.erase(w.thread);
        } else if (line.find("poll(") != std::string::npos &&
                   line.find("{fd=1,") != std::string::npos) {
            ++polls;
        }
    }
    EXPECT_EQ(polls, 0u);
    ASSERT_GT(sizes.size(), 900u);  // a chunk every 10 ms
    // Each system call carried exactly one chunk, whole: the calls' sizes are, in order, the
    // sizes of a run of the stream's chunks.
    const PCMStream stream = parsePCMStream(child.stdoutBytes());
    ASSERT_TRUE(stream.wellFormed);
    std::vector<std::uint32_t> chunks;
    for (const std::uint32_t length : stream.chunkBytes)
        chunks.push_back(4 + length);
    EXPECT_NE(std::search(chunks.begin(), chunks.end(), sizes.begin(), sizes.end()), chunks.end());
}

// A tone on the speakers; the default output switches to the headset at `at` seconds.
std::string switchingToTheHeadsetAt(int at) {
    return R"({"audio": {
      "devices": [ { "uid": "speakers", "rate": 48000 }, { "uid": "headset", "rate": 48000 } ],
      "tap": { "signal": { "kind": "sine", "frequency": 997 } },
      "events": [ { "at": )" +
           std::to_string(at) + R"(, "defaultOutput": "headset" } ]}})";
}

// The helper with a small pipe for its audio, once it has started; returns when its first
// line came.
std::chrono::steady_clock::time_point startWithASmallPipe(std::unique_ptr<ChildProcess>& child,
                                                          const TempFile& scenario) {
    ChildOptions options = sim(scenario);
    options.stdoutPipeBytes = 16384;
    child = std::make_unique<ChildProcess>(helperPath(), std::vector<std::string>{}, options);
    EXPECT_TRUE(child->waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)));
    return Clock::now();
}

TEST(SlowReader, AReaderPausedAcrossADeviceSwitchGetsTheRebuiltStream) {
    // The reader stops at 1.5 s; the default output changes at 3 s while the writer waits;
    // from 7 s the reader reads, slowly. The silence that covers the switch takes the reader
    // seconds to read: that is no device failing to deliver.
    TempFile scenario(switchingToTheHeadsetAt(3));
    std::unique_ptr<ChildProcess> process;
    const auto started = startWithASmallPipe(process, scenario);
    ChildProcess& child = *process;
    std::this_thread::sleep_until(started + milliseconds(1500));
    child.pauseStdout(true);
    std::this_thread::sleep_until(started + milliseconds(7000));
    child.throttleStdout(24000);
    child.pauseStdout(false);
    EXPECT_TRUE(child.waitForStderr(
        [](const std::string& err) {
            return err.find("\"rebuilt\"") != std::string::npos ||
                   err.find("\"error\"") != std::string::npos;
        },
        milliseconds(15000)));
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(events(child.stderrBytes(), "error").empty()) << child.stderrBytes();
    const auto rebuilt = events(child.stderrBytes(), "rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u) << child.stderrBytes();
    EXPECT_EQ(rebuilt[0]["reason"], "default_output_changed");
    EXPECT_TRUE(framedUpToACutTail(child.stdoutBytes()));
}

TEST(SlowReader, AnUnreadStandardErrorDoesNotHoldUpAStop) {
    // Standard error is full before the helper starts and nobody reads it: the "started"
    // line can never be written.
    TempFile scenario(kSineScenario);
    ChildOptions options = sim(scenario);
    options.stderrFullAndUnread = true;
    ChildProcess child(helperPath(), {}, options);
    ASSERT_TRUE(child.waitForStdout([](const std::string& out) { return out.size() > 16000; },
                                    milliseconds(5000)));
    const auto signalled = Clock::now();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(5000));
    EXPECT_FALSE(exit.timedOut);
    EXPECT_EQ(exit.status, 0);
    EXPECT_LT(seconds(Clock::now() - signalled), 1.5);
    // What the reader finds later: the lines that were there, no line cut short.
    bool complete = false;
    splitLines(child.stderrBytes(), &complete);
    EXPECT_TRUE(complete);
}

// The grace a stop gives a reader that does not read, and what the test allows beyond it. A
// stop takes the grace and 5 to 40 ms more (the sanitizer build beside two CPU hogs); the end
// is seen when it happens (ChildProcess::wait sleeps on the exit itself, not in steps).
constexpr auto kStopGrace = milliseconds(500);
constexpr auto kStopSlack = milliseconds(200);

TEST(StopOnEveryDescriptor, AStopEndsWithinItsGraceWhateverStandardOutputAndErrorAre) {
    // The application may hand the helper any descriptor, and the reader may stop reading
    // it (a terminal suspended with Ctrl-S, a socket nobody drains, a pipe someone turned
    // blocking). SIGTERM must end the helper within the grace whatever it is, and "stopped"
    // must be written wherever standard error can take it.
    TempFile scenario(kSineScenario);
    for (const bool onStderr : {false, true}) {
        for (const DescriptorKind kind : allDescriptorKinds()) {
            SCOPED_TRACE(std::string(onStderr ? "standard error: " : "standard output: ") +
                         nameOf(kind));
            TestDescriptor d(kind, 4096);
            ChildOptions options = sim(scenario);
            (onStderr ? options.stderrFd : options.stdoutFd) = d.writerFd();
            ChildProcess child(helperPath(), {}, options);
            // Running: its first line, or its first audio when the line went to `d`.
            ASSERT_TRUE(
                onStderr
                    ? child.waitForStdout([](const std::string& out) { return !out.empty(); },
                                          milliseconds(10000))
                    : child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)))
                << child.stderrBytes();
            // The helper has made its writers: now the descriptor turns blocking behind its
            // back, and the reader stops reading.
            if (kind == DescriptorKind::flippedPipe) d.flip();
            d.stall();
            std::this_thread::sleep_for(milliseconds(100));
            const auto signalled = Clock::now();
            child.signal(SIGTERM);
            // A second request changes nothing: the first one's deadline holds.
            std::this_thread::sleep_for(milliseconds(50));
            child.signal(SIGINT);
            const auto exit = child.wait(milliseconds(5000));
            const auto took = Clock::now() - signalled;
            EXPECT_FALSE(exit.timedOut);
            EXPECT_TRUE(exit.exited);
            EXPECT_EQ(exit.status, 0);
            EXPECT_LT(took, kStopGrace + kStopSlack) << seconds(took) << " s";

            d.resume();
            std::string lines = onStderr ? d.drain() : child.stderrBytes();
            std::erase(lines, '~');  // the test's own filling
            bool complete = false;
            const auto split = splitLines(lines, &complete);
            // No line is ever cut; "stopped" ends them wherever it could be written.
            EXPECT_TRUE(complete) << lines;
            if (!onStderr || !d.canStall()) {
                if (kind == DescriptorKind::readOnly && onStderr) {
                    EXPECT_EQ(lines, "");  // not one byte into a descriptor open for reading
                } else {
                    ASSERT_FALSE(split.empty());
                    EXPECT_EQ(split.back(), "{\"event\":\"stopped\"}");
                }
            }
            if (!onStderr && kind == DescriptorKind::readOnly) {
                EXPECT_EQ(d.drain(), "");
            }
        }
    }
}

TEST(SlowReader, StatusLinesKeepComingWhileAStalledReaderMeetsARebuild) {
    // The reader reads the audio for a second and then no more (an application that pauses
    // it for back-pressure); the default output changes at 5 s. The rebuild cannot get its
    // first frames through, but the status and padding lines, read from standard error,
    // keep their schedule: they are what tells the application what is going on.
    TempFile scenario(switchingToTheHeadsetAt(5));
    std::unique_ptr<ChildProcess> process;
    const auto started = startWithASmallPipe(process, scenario);
    ChildProcess& child = *process;
    std::this_thread::sleep_until(started + milliseconds(1000));
    child.pauseStdout(true);
    const auto count = [](const std::string& err, const std::string& name) {
        std::size_t n = 0;
        for (const auto& l : splitLines(err))
            n += l.find("\"event\":\"" + name + "\"") != std::string::npos;
        return n;
    };
    // The padding timer ticks every 10 s from the start, the status timer every 30 s; each
    // line is looked for once it is due, and must come within a second and a half.
    std::vector<Clock::time_point> padding;
    for (std::size_t k = 1; k <= 3; ++k) {
        ASSERT_TRUE(
            child.waitForStderr([&](const std::string& err) { return count(err, "padding") >= k; },
                                milliseconds(10000 + 1500)))
            << "padding line " << k << " late: " << child.stderrBytes();
        padding.push_back(Clock::now());
    }
    ASSERT_TRUE(child.waitForStderr(
        [&](const std::string& err) { return count(err, "status") >= 1; }, milliseconds(1500)))
        << child.stderrBytes();
    // The helper's own first line sets the schedule: padding at 10, 20 and 30 s after the
    // timers started, which was just before "started".
    EXPECT_LT(padding[0] - started, milliseconds(10000 + 1500));
    EXPECT_GT(padding[1] - padding[0], milliseconds(8500));
    EXPECT_LT(padding[1] - padding[0], milliseconds(11500));
    EXPECT_GT(padding[2] - padding[1], milliseconds(8500));
    EXPECT_LT(padding[2] - padding[1], milliseconds(11500));
    const auto status = events(child.stderrBytes(), "status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_GT(status[0]["readerHeldMs"].get<double>(), 20000);  // held since about 1 s
    EXPECT_TRUE(events(child.stderrBytes(), "error").empty()) << child.stderrBytes();

    // The reader is back: the new graph's first frames come through.
    child.pauseStdout(false);
    EXPECT_TRUE(child.waitForStderrContaining("\"event\":\"rebuilt\"", milliseconds(10000)))
        << child.stderrBytes();
    child.signal(SIGTERM);
    const auto exit = child.wait(milliseconds(10000));
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(events(child.stderrBytes(), "error").empty()) << child.stderrBytes();
    EXPECT_TRUE(parsePCMStream(child.stdoutBytes()).wellFormed);
}

}  // namespace
}  // namespace kelvora::test
