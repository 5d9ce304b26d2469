// Capture mode whose parent dies without a word (SIGKILL, a crash): the capture ends as a
// SIGTERM would end it, instead of recording on as an orphan.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(CaptureParent, KilledParentEndsTheCaptureWithStoppedWithinASecond) {
    TempFile scenario(R"({"audio": {"tap": {"signal": {"kind": "sine", "frequency": 440}}}})");
    ChildOptions o;
    o.env["KELVORA_SIM"] = scenario.path();
    o.viaIntermediateParent = true;
    ChildProcess child(helperPath(), {}, o);
    ASSERT_TRUE(child.waitForStderrContaining("\"event\":\"started\"", milliseconds(10000)))
        << child.stderrBytes();
    ASSERT_TRUE(
        child.waitForStdout([](const std::string& s) { return !s.empty(); }, milliseconds(2000)));

    const auto killed = Clock::now();
    child.killIntermediateParent();
    const auto exit = child.wait(milliseconds(3000));
    EXPECT_LT(Clock::now() - killed, milliseconds(1000));
    EXPECT_FALSE(exit.timedOut);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(splitLines(child.stderrBytes()).back(), "{\"event\":\"stopped\"}");
}

}  // namespace
}  // namespace kelvora::test
