#include "core/DescriptorWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace kelvora {

namespace {

// Without a wake-up pipe, a wait looks at the stop deadline this often.
constexpr int kWakeFallbackMillis = 100;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // SIGPIPE is ignored by the helper anyway
#endif

bool isStreamSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// A description of the same pipe of our own, non-blocking, so that the descriptor's mode
// (shared with whoever else holds it) stays as it is. Linux reopens a pipe through /proc;
// elsewhere there is no such way and the result is -1.
int reopenNonBlocking(int fd, const struct stat& st) {
#ifdef __linux__
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat ownSt {};
    if (::fstat(own, &ownSt) != 0 || ownSt.st_dev != st.st_dev || ownSt.st_ino != st.st_ino) {
        ::close(own);
        return -1;
    }
    return own;
#else
    (void)fd;
    (void)st;
    return -1;
#endif
}

void makeWakePipe(int (&fds)[2]) {
    if (::pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

}  // namespace

DescriptorWriter::Target DescriptorWriter::chooseTarget(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {Method::write, -1};
    if (S_ISSOCK(st.st_mode) && isStreamSocket(fd)) return {Method::send, -1};
    const int flags = ::fcntl(fd, F_GETFL);
    if (!S_ISFIFO(st.st_mode) || (flags >= 0 && (flags & O_NONBLOCK) != 0)) {
        return {Method::write, -1};
    }
    const int own = reopenNonBlocking(fd, st);
    return own >= 0 ? Target{Method::reopened, own} : Target{Method::pieces, -1};
}

DescriptorWriter::Target DescriptorWriter::forcedTarget(int fd, Method method) {
    struct stat st {};
    if (method != Method::reopened || ::fstat(fd, &st) != 0) return {method, -1};
    return {method, reopenNonBlocking(fd, st)};
}

DescriptorWriter::DescriptorWriter(int fd, Clock clock)
    : DescriptorWriter(fd, std::move(clock), chooseTarget(fd)) {}

DescriptorWriter::DescriptorWriter(int fd, Clock clock, Method method)
    : DescriptorWriter(fd, std::move(clock), forcedTarget(fd, method)) {}

DescriptorWriter::DescriptorWriter(int fd, Clock clock, Target target)
    : fd_(fd),
      clock_(clock ? std::move(clock) : Clock(&uptimeNanos)),
      method_(target.method),
      privateFd_(target.privateFd) {
    makeWakePipe(wake_);
}

DescriptorWriter::~DescriptorWriter() {
    for (const int fd : {wake_[0], wake_[1], privateFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

long DescriptorWriter::writeSome(const unsigned char* data, std::size_t size) {
    switch (method_) {
        case Method::send:
            return ::send(fd_, data, size, kSendFlags);
        case Method::reopened:
            return ::write(privateFd_, data, size);
        case Method::write:
            return ::write(fd_, data, size);
        case Method::pieces:
            return ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
    }
    return -1;
}

bool DescriptorWriter::pastStopDeadline() const {
    const Nanos deadline = stopDeadline_.load();
    return deadline != 0 && uptimeNanos() >= deadline;
}

bool DescriptorWriter::writeWhole(const void* data, std::size_t size) {
    if (over_.load()) return false;
    if (pastStopDeadline() && afterStop_.load() == AfterStop::dropped) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    // Every method but `pieces` tries first and waits only when the OS refuses.
    bool mayWrite = method_ != Method::pieces;
    while (done < size) {
        if (!mayWrite && !waitForRoom()) {
            if (done > 0) over_.store(true);
            return false;
        }
        const long n = writeSome(bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // The OS took part of it: the rest waits for room.
            mayWrite = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            mayWrite = false;
            continue;
        }
        // The descriptor failed (the reader has gone): the run is dropped.
        if (done > 0) over_.store(true);
        return false;
    }
    return true;
}

bool DescriptorWriter::waitForRoom() {
    const int fd = method_ == Method::reopened ? privateFd_ : fd_;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 1, 0) > 0) return true;  // room already: no wait
    if (pastStopDeadline()) return false;

    const Nanos since = clock_();
    waitingSince_.store(since);
    bool writable = false;
    for (;;) {
        const Nanos deadline = stopDeadline_.load();
        nfds_t count = 2;
        int timeout = wake_[0] >= 0 ? -1 : kWakeFallbackMillis;
        if (deadline != 0) {
            // The wake-up byte stays in its pipe: from here on only the deadline counts.
            count = 1;
            const Nanos now = uptimeNanos();
            if (now >= deadline) break;
            timeout = static_cast<int>((deadline - now + NANOS_PER_MILLI - 1) / NANOS_PER_MILLI);
        }
        fds[0].revents = 0;
        const int r = ::poll(fds, count, timeout);
        if (r < 0 && errno != EINTR) {
            writable = true;  // the write will tell what is wrong
            break;
        }
        if (r > 0 && fds[0].revents != 0) {
            writable = true;  // room, or an error the write will report
            break;
        }
    }
    const Nanos ended = clock_();
    lastWaitEnded_.store(ended);
    waitingSince_.store(0);
    totalWaited_.fetch_add(ended > since ? ended - since : 0);
    return writable;
}

void DescriptorWriter::stopWithin(Nanos grace, AfterStop after) {
    const Nanos deadline = std::max<Nanos>(uptimeNanos() + grace, 1);
    Nanos none = 0;
    // The first request counts.
    if (stopDeadline_.compare_exchange_strong(none, deadline)) afterStop_.store(after);
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

ReaderWait DescriptorWriter::readerWait() const {
    ReaderWait w;
    // totalWaited first: see the order in which a wait is published.
    w.totalWaited = totalWaited_.load();
    w.waitingSince = waitingSince_.load();
    w.lastWaitEnded = lastWaitEnded_.load();
    return w;
}

}  // namespace kelvora
