#include "capture/PCMSink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace kelvora {

namespace {

constexpr std::size_t kHeaderBytes = 4;
// Room for the payload of a usual callback (and more) without growing.
constexpr std::size_t kInitialPayloadBytes = 32000;
// Without a wake-up pipe, a wait looks at the stop deadline this often.
constexpr int kWakeFallbackMillis = 100;

void putLength(std::uint8_t* at, std::uint32_t length) {
    at[0] = static_cast<std::uint8_t>(length);
    at[1] = static_cast<std::uint8_t>(length >> 8);
    at[2] = static_cast<std::uint8_t>(length >> 16);
    at[3] = static_cast<std::uint8_t>(length >> 24);
}

bool drainedByAReader(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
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

PCMSink::PCMSink(int fd, Clock clock)
    : fd_(fd),
      clock_(clock ? std::move(clock) : Clock(&uptimeNanos)),
      drained_(drainedByAReader(fd)),
      chunk_(kHeaderBytes + kInitialPayloadBytes),
      silence_(kHeaderBytes + 2 * MAX_SILENCE_CHUNK_FRAMES) {
    makeWakePipe(wake_);
}

PCMSink::~PCMSink() {
    for (const int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void PCMSink::write(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    const std::size_t payload = samples.size_bytes();
    if (payload > 0xFFFFFFFFu) return;  // cannot be described by the length field
    std::lock_guard<std::mutex> guard(lock_);
    if (chunk_.size() < kHeaderBytes + payload) {
        try {
            chunk_.resize(kHeaderBytes + payload);
        } catch (const std::bad_alloc&) {
            return;  // dropped like a failed write
        }
    }
    putLength(chunk_.data(), static_cast<std::uint32_t>(payload));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(chunk_.data() + kHeaderBytes, samples.data(), payload);
    } else {
        std::uint8_t* out = chunk_.data() + kHeaderBytes;
        for (const std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            *out++ = static_cast<std::uint8_t>(u);
            *out++ = static_cast<std::uint8_t>(u >> 8);
        }
    }
    send(chunk_.data(), kHeaderBytes + payload);
}

void PCMSink::writeSilence(std::int64_t frames) {
    std::int64_t remaining = frames;
    while (remaining > 0) {
        const std::int64_t n = std::min(remaining, MAX_SILENCE_CHUNK_FRAMES);
        const auto bytes = static_cast<std::uint32_t>(2 * n);
        {
            // One chunk per hold of the lock, so other writers can interleave whole chunks.
            std::lock_guard<std::mutex> guard(lock_);
            putLength(silence_.data(), bytes);
            send(silence_.data(), kHeaderBytes + bytes);
        }
        remaining -= n;
    }
}

void PCMSink::send(const std::uint8_t* data, std::size_t size) {
    if (cut_.load()) return;
    const Nanos deadline = stopDeadline_.load();
    if (deadline != 0 && uptimeNanos() >= deadline) return;  // stopping: no new chunk starts
    std::size_t done = 0;
    // A pipe or socket is asked first whether it has room; anything else is written at once
    // and waited for only if it says it would block.
    bool mayWrite = !drained_;
    while (done < size) {
        if (!mayWrite && !waitWritable()) {
            if (done > 0) cut_.store(true);
            return;
        }
        // POLLOUT promises room for PIPE_BUF bytes at least, so a piece that size never
        // blocks, even on a blocking descriptor.
        const std::size_t piece =
            drained_ ? std::min<std::size_t>(size - done, PIPE_BUF) : size - done;
        const ssize_t n = ::write(fd_, data + done, piece);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            mayWrite = !drained_;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            mayWrite = false;
            continue;
        }
        // The descriptor failed (the reader has gone): the chunk is dropped. A chunk already
        // begun cannot be followed by another one that the reader could tell apart.
        if (done > 0) cut_.store(true);
        return;
    }
}

bool PCMSink::waitWritable() {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 1, 0) > 0) return true;  // room already: no wait
    if (stopDeadline_.load() != 0 && uptimeNanos() >= stopDeadline_.load()) return false;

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
    totalWaited_.fetch_add(ended > since ? ended - since : 0);
    // Published before the wait is seen to be over, so whoever reads both sees one or the other.
    lastWaitEnded_.store(ended);
    waitingSince_.store(0);
    return writable;
}

void PCMSink::stopWithin(Nanos grace) {
    const Nanos deadline = std::max<Nanos>(uptimeNanos() + grace, 1);
    Nanos none = 0;
    stopDeadline_.compare_exchange_strong(none, deadline);  // the first request counts
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

PCMOutput::ReaderWait PCMSink::readerWait() const {
    ReaderWait w;
    w.waitingSince = waitingSince_.load();
    w.lastWaitEnded = lastWaitEnded_.load();
    w.totalWaited = totalWaited_.load();
    return w;
}

}  // namespace kelvora
