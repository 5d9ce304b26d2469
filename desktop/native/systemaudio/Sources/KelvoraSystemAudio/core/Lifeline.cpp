#include "core/Lifeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace kelvora {

namespace {

// Whether the other end has gone: blocks until it has (true) or the descriptor turns out not
// to be one we can watch (false).
bool waitForCut(int fd) {
    char scratch[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (p.revents & POLLNVAL) return false;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t r = ::read(fd, scratch, sizeof scratch);
        if (r > 0) continue;
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return true;  // end of input, or the connection reset
    }
}

}  // namespace

std::optional<int> lifelineFromEnvironment() {
    const char* text = std::getenv(LIFELINE_VARIABLE);
    if (text == nullptr || *text == '\0') return std::nullopt;
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        value = value * 10 + (*c - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    const int fd = static_cast<int>(value);
    struct stat st {};
    if (fd < 3 || ::fstat(fd, &st) != 0) return std::nullopt;
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return std::nullopt;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void watchLifeline(int fd, LifelineWatch watch) {
    if (!watch.forceEnd) watch.forceEnd = [] { ::kill(::getpid(), SIGKILL); };
    std::thread([fd, watch = std::move(watch)] {
        if (!waitForCut(fd)) return;
        watch.onCut();
        std::this_thread::sleep_for(std::chrono::nanoseconds(watch.stopLimit));
        watch.forceEnd();
    }).detach();
}

bool watchLifelineFromEnvironment(std::function<void()> onCut) {
    const auto fd = lifelineFromEnvironment();
    if (!fd) return false;
    LifelineWatch watch;
    watch.onCut = std::move(onCut);
    watchLifeline(*fd, std::move(watch));
    return true;
}

}  // namespace kelvora
