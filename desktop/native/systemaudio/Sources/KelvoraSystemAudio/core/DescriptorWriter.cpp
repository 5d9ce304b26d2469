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
#include <string_view>
#include <thread>

namespace kelvora {

namespace {

// Without a wake-up pipe, a wait looks at the stop deadline this often.
constexpr int kWakeFallbackMillis = 100;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // SIGPIPE is ignored by the helper anyway
#endif

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// Opening a terminal multiplexer makes a new terminal, not another description of ours.
bool opensANewTerminal(std::string_view path) {
    const auto slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "ptmx";
}

// `path` opened write-only and non-blocking, if it is the file `st` describes.
int openSame(const char* path, const struct stat& st) {
    if (opensANewTerminal(path)) return -1;
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own < 0) return -1;
    struct stat ownSt {};
    if (::fstat(own, &ownSt) != 0 || !sameFile(ownSt, st)) {
        ::close(own);
        return -1;
    }
    return own;
}

// A description of the same pipe, FIFO or terminal of our own, non-blocking, so that the
// descriptor's mode (shared with whoever else holds it) stays as it is and cannot change
// under us. Linux reopens anything through /proc; elsewhere a terminal by its name and a
// named FIFO by its path. An anonymous pipe there has neither: -1.
int reopenNonBlocking(int fd, const struct stat& st) {
#ifdef __linux__
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length > 0 &&
        !opensANewTerminal(std::string_view(target, static_cast<std::size_t>(length)))) {
        const int own = openSame(path, st);
        if (own >= 0) return own;
    }
#endif
    if (::isatty(fd) == 1) {
        char name[PATH_MAX];
        return ::ttyname_r(fd, name, sizeof name) == 0 ? openSame(name, st) : -1;
    }
#ifdef F_GETPATH
    if (S_ISFIFO(st.st_mode)) {
        char name[PATH_MAX];
        if (::fcntl(fd, F_GETPATH, name) != -1) return openSame(name, st);
    }
#endif
    return -1;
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
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat st {};
    // Not open, or not open for writing: another description of it must not be made
    // writable either.
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0) {
        return {Method::refused, -1};
    }
    if (S_ISSOCK(st.st_mode)) return {Method::send, -1};
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {Method::write, -1};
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
        case Method::refused:
            break;
    }
    errno = EBADF;
    return -1;
}

bool DescriptorWriter::pastStopDeadline() const {
    const Nanos deadline = stopDeadline_.load();
    return deadline != 0 && uptimeNanos() >= deadline;
}

void DescriptorWriter::endStream(int error) {
    if (error != 0) cutByError_.store(error);
    over_.store(true);
}

bool DescriptorWriter::writeWhole(const void* data, std::size_t size) {
    if (method_ == Method::refused || over_.load()) return false;
    if (stopDeadline_.load() != 0 && afterStop_.load() == AfterStop::nothingNew) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    // Every method but `pieces` tries first and waits only when the OS refuses.
    bool mayWrite = method_ != Method::pieces;
    while (done < size) {
        if (!mayWrite && !waitForRoom()) {
            if (done > 0) endStream(0);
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
        // The descriptor failed (the reader has gone): the run is dropped, and a run that had
        // begun ends the stream.
        if (done > 0) endStream(n < 0 ? errno : EIO);
        return false;
    }
    return true;
}

void DescriptorWriter::beginWait() {
    const std::uint64_t s = waitSequence_.load();
    waitSequence_.store(s + 1);
    waitingSince_.store(clock_());
    waitSequence_.store(s + 2);
}

void DescriptorWriter::endWait() {
    const std::uint64_t s = waitSequence_.load();
    waitSequence_.store(s + 1);
    const Nanos ended = clock_();
    const Nanos since = waitingSince_.load();
    totalWaited_.store(totalWaited_.load() + (ended > since ? ended - since : 0));
    lastWaitEnded_.store(ended);
    waitingSince_.store(0);
    waitSequence_.store(s + 2);
}

bool DescriptorWriter::waitForRoom() {
    const int fd = method_ == Method::reopened ? privateFd_ : fd_;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 1, 0) > 0) return true;  // room already: no wait
    if (pastStopDeadline()) return false;

    beginWait();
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
    endWait();
    return writable;
}

void DescriptorWriter::stopWithin(Nanos grace, AfterStop after) {
    bool claimed = false;
    // The first request counts: its mode is set before its deadline makes it visible.
    if (stopClaimed_.compare_exchange_strong(claimed, true)) {
        afterStop_.store(after);
        stopDeadline_.store(std::max<Nanos>(uptimeNanos() + grace, 1));
    }
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

ReaderWait DescriptorWriter::readerWait() const {
    for (;;) {
        const std::uint64_t before = waitSequence_.load();
        if ((before & 1) == 0) {
            ReaderWait w;
            w.waitingSince = waitingSince_.load();
            w.lastWaitEnded = lastWaitEnded_.load();
            w.totalWaited = totalWaited_.load();
            if (waitSequence_.load() == before) return w;
        }
        std::this_thread::yield();  // the writer is between two steps of a change
    }
}

}  // namespace kelvora
