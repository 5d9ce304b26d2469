// The parent chain on real processes of this machine: a small tree started here, read
// through the Linux processes seam.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "mic/MicUsers.h"
#include "platform/linux/LinuxProcesses.h"

namespace kelvora {
namespace {

// Each process of the chain reports its PID, starts the next one, and waits to be killed
// (or for its alarm, should the test die first).
[[noreturn]] void chainLink(int fd, int more) {
    ::alarm(30);
    const pid_t me = ::getpid();
    if (::write(fd, &me, sizeof me) != sizeof me) ::_exit(1);
    if (more > 0 && ::fork() == 0) chainLink(fd, more - 1);
    for (;;)
        ::pause();
}

TEST(MicAncestors, ChainOfRealProcessesMatchesTheirParents) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) chainLink(fds[1], 2);
    ::close(fds[1]);
    pid_t tree[3] = {0, 0, 0};
    for (pid_t& p : tree)
        ASSERT_EQ(::read(fds[0], &p, sizeof p), static_cast<ssize_t>(sizeof p));
    ::close(fds[0]);
    ASSERT_EQ(tree[0], first);

    auto processes = makeLinuxProcesses();
    const std::int32_t self = ::getpid();
    const auto chain = ancestors(*processes, tree[2]);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], tree[1]);
    EXPECT_EQ(chain[1], tree[0]);
    EXPECT_EQ(chain[2], self);
    // Above us, the same chain as our own, up to launchd's counterpart or the cut.
    auto ours = ancestors(*processes, self);
    ours.insert(ours.begin(), {tree[1], tree[0], self});
    if (ours.size() > MAX_ANCESTORS) ours.resize(MAX_ANCESTORS);
    EXPECT_EQ(chain, ours);
    EXPECT_TRUE(chain.back() == 1 || chain.size() == MAX_ANCESTORS);

    // The middle one dies: the last is re-parented and its chain no longer names it.
    ::kill(tree[1], SIGKILL);
    std::optional<std::int32_t> parent;
    for (int i = 0; i < 400; ++i) {
        parent = processes->parentOf(tree[2]);
        if (parent != tree[1]) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(parent.has_value());
    EXPECT_NE(*parent, tree[1]);
    const auto after = ancestors(*processes, tree[2]);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], *parent);
    EXPECT_EQ(std::find(after.begin(), after.end(), tree[1]), after.end());

    // A process that is gone has no chain.
    ::kill(tree[2], SIGKILL);
    ::kill(tree[0], SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(tree[0], &st, 0), tree[0]);
    EXPECT_TRUE(ancestors(*processes, tree[0]).empty());
    // The last one may have been handed to us as a subreaper; reap it then.
    if (parent == self) ::waitpid(tree[2], &st, 0);
}

}  // namespace
}  // namespace kelvora
