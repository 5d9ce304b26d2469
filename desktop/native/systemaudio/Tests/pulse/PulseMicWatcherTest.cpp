// --watch-mic of the built helper against a real PulseAudio server: a program recording
// from a source is listed with its real PID and parent chain until it ends; one recording
// what a sink plays is not.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/linux/LinuxProcesses.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNobody = "{\"event\":\"mic\",\"users\":[]}";

// The parents of a live process as procfs tells them, nearest first, up to process 1.
std::vector<std::int32_t> parentsOf(std::int32_t pid) {
    std::vector<std::int32_t> chain;
    for (std::int32_t current = pid; chain.size() < 64;) {
        std::ifstream file("/proc/" + std::to_string(current) + "/stat");
        std::stringstream text;
        text << file.rdbuf();
        const auto parent = parentFromStat(text.str());
        if (!parent || *parent <= 0) break;
        chain.push_back(*parent);
        if (*parent == 1) break;
        current = *parent;
    }
    return chain;
}

std::size_t lineCount(const std::string& text) {
    return splitLines(text).size();
}

struct RecorderCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string bundleId;
};

void PrintTo(const RecorderCase& c, std::ostream* os) {
    *os << c.name;
}

class PulseMicWatcher : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(PulseMicWatcher, ListsARecordingFromASourceWithItsParentsUntilItEnds) {
    const RecorderCase c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    server.addSink("speakers", 48000);
    server.addSource("microphone");

    ChildOptions watcherOptions = server.clientOptions();
    watcherOptions.unsetEnv.push_back("KELVORA_SIM");
    ChildProcess watcher(helperPath(), {"--watch-mic"}, watcherOptions);
    ASSERT_TRUE(
        watcher.waitForStderr([](const std::string& s) { return lineCount(s) >= 1; }, 5000ms));
    EXPECT_EQ(splitLines(watcher.stderrBytes())[0], kNobody);

    ChildOptions recorderOptions = server.clientOptions();
    recorderOptions.discardStdout = true;
    // Recording what the speakers play is not using the microphone.
    ChildProcess monitor(findProgram("parec"), {"-d", "speakers.monitor"}, recorderOptions);
    for (const auto& [k, v] : c.env)
        recorderOptions.env[k] = v;
    ChildProcess recorder(findProgram("parec"), {"-d", "microphone"}, recorderOptions);

    ASSERT_TRUE(
        watcher.waitForStderr([](const std::string& s) { return lineCount(s) >= 2; }, 5000ms))
        << watcher.stderrBytes();
    const auto line = nlohmann::json::parse(splitLines(watcher.stderrBytes())[1]);
    ASSERT_EQ(line["users"].size(), 1u) << line;
    const auto& user = line["users"][0];
    EXPECT_EQ(user["pid"], recorder.pid());
    const auto parents = parentsOf(recorder.pid());
    ASSERT_FALSE(parents.empty());
    EXPECT_EQ(parents.front(), ::getpid());
    EXPECT_EQ(user["ancestors"].get<std::vector<std::int32_t>>(), parents);
    EXPECT_EQ(user["bundleId"], c.bundleId);

    recorder.signal(SIGTERM);
    recorder.wait(5000ms);
    ASSERT_TRUE(
        watcher.waitForStderr([](const std::string& s) { return lineCount(s) >= 3; }, 5000ms))
        << watcher.stderrBytes();
    EXPECT_EQ(splitLines(watcher.stderrBytes())[2], kNobody);

    watcher.signal(SIGTERM);
    const ExitInfo exit = watcher.wait(5000ms);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(lineCount(watcher.stderrBytes()), 3u) << watcher.stderrBytes();
    EXPECT_EQ(watcher.stdoutBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Recorders, PulseMicWatcher,
    ::testing::Values(
        // parec is pacat under another name; the binary is what the server knows.
        RecorderCase{"BinaryName", {}, "pacat"},
        RecorderCase{"ApplicationID",
                     {{"PULSE_PROP", "application.id=org.example.recorder"}},
                     "org.example.recorder"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PulseMicWatcherAlone, WithoutAServerNobodyUsesTheMicrophone) {
    ChildOptions o;
    o.env["PULSE_SERVER"] = "unix:/nonexistent/kelvora/native";
    o.unsetEnv.push_back("KELVORA_SIM");
    ChildProcess watcher(helperPath(), {"--watch-mic"}, o);
    ASSERT_TRUE(
        watcher.waitForStderr([](const std::string& s) { return lineCount(s) >= 1; }, 5000ms));
    EXPECT_EQ(watcher.stderrBytes(), std::string(kNobody) + "\n");
    watcher.signal(SIGTERM);
    const ExitInfo exit = watcher.wait(5000ms);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
}

}  // namespace
}  // namespace kelvora::test
