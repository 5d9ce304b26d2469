// The lifeline's descriptor taken from the environment, and the watch: a cut runs the stop
// once, bytes from the application do not, and a stop that hangs ends the process anyway.

#include "core/Lifeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kelvora::test {
namespace {

bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Lifeline, OnlyAnOpenPipeOrSocketAboveStandardErrorIsALifeline) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    const auto fd = [](int n) { return std::to_string(n); };
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {fd(pipeFds[0]), pipeFds[0]},
        {fd(sockets[1]), sockets[1]},
        {"", std::nullopt},
        {fd(file), std::nullopt},       // not a pipe or socket
        {fd(closed[0]), std::nullopt},  // not open
        {"2", std::nullopt},            // standard error is never one
        {"0", std::nullopt},
        {"-" + fd(pipeFds[0]), std::nullopt},
        {fd(pipeFds[0]) + " ", std::nullopt},
        {"0x" + fd(pipeFds[0]), std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        ::setenv(LIFELINE_VARIABLE, text.c_str(), 1);
        EXPECT_EQ(lifelineFromEnvironment(), expected) << "'" << text << "'";
    }
    ::unsetenv(LIFELINE_VARIABLE);
    EXPECT_EQ(lifelineFromEnvironment(), std::nullopt);
    EXPECT_FALSE(watchLifelineFromEnvironment([] {}));
    // The one taken is not handed on to programs the helper might start.
    EXPECT_TRUE(::fcntl(pipeFds[0], F_GETFD) & FD_CLOEXEC);
    for (int f : {pipeFds[0], pipeFds[1], sockets[0], sockets[1], file, closed[1]})
        ::close(f);
}

TEST(Lifeline, TheOtherEndsCloseRunsTheStopOnceAndBytesDoNot) {
    struct Case {
        const char* name;
        bool socket;
    };
    for (const Case c : {Case{"pipe", false}, Case{"socket", true}}) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(c.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
        auto cuts = std::make_shared<std::atomic<int>>(0);
        auto forced = std::make_shared<std::atomic<int>>(0);
        LifelineWatch watch;
        watch.onCut = [cuts] { ++*cuts; };
        watch.stopLimit = 3600 * NANOS_PER_SECOND;
        watch.forceEnd = [forced] { ++*forced; };
        watchLifeline(fds[0], watch);

        ASSERT_EQ(::write(fds[1], "still here", 10), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(cuts->load(), 0);
        ::close(fds[1]);
        EXPECT_TRUE(eventually([&] { return cuts->load() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(cuts->load(), 1);
        EXPECT_EQ(forced->load(), 0);
        ::close(fds[0]);
    }
}

TEST(Lifeline, AStopThatHangsEndsTheProcessAtTheLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto cutAt = std::make_shared<std::atomic<std::int64_t>>(0);
    auto forcedAt = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    LifelineWatch watch;
    watch.onCut = [cutAt, now] { *cutAt = now(); };  // a stop that never ends the process
    watch.stopLimit = 200 * NANOS_PER_MILLI;
    watch.forceEnd = [forcedAt, now] { *forcedAt = now(); };
    watchLifeline(fds[0], watch);
    ::close(fds[1]);
    ASSERT_TRUE(eventually([&] { return forcedAt->load() != 0; }));
    EXPECT_GE(forcedAt->load() - cutAt->load(), 200);
    ::close(fds[0]);
}

}  // namespace
}  // namespace kelvora::test
