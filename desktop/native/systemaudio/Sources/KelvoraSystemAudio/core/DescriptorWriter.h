#pragma once
// Whole byte runs (PCM chunks, event lines) to a descriptor that another process drains.
//
// A run goes to the OS as soon as the OS has room for it, in one system call when the OS
// takes it all; only when the OS refuses part of it (EAGAIN or a short write) does the writer
// wait for room, and it never blocks inside a system call, so a stop can end any wait on a
// reader that does not come back. The writer does not change the descriptor's own mode, which
// other processes holding it may rely on.

#include <atomic>
#include <cstddef>
#include <functional>

#include "core/Clock.h"

namespace kelvora {

// How long writes have waited for the reader, in the writer's clock.
struct ReaderWait {
    Nanos waitingSince = 0;   // a write is waiting now, since then; 0: none is
    Nanos lastWaitEnded = 0;  // when the last wait ended; 0: never waited
    Nanos totalWaited = 0;    // all finished waits together

    // Everything waited up to `now`: the finished waits and the one still going.
    Nanos heldUntil(Nanos now) const {
        return totalWaited + (waitingSince != 0 && now > waitingSince ? now - waitingSince : 0);
    }
};

class DescriptorWriter {
  public:
    // How a run reaches the descriptor without the writer blocking in the OS.
    enum class Method {
        // A stream socket (what Node gives a child for its standard streams): send() with
        // MSG_DONTWAIT, whatever the descriptor's mode.
        send,
        // A blocking pipe, reopened for this writer alone in non-blocking mode (Linux).
        reopened,
        // A descriptor that is non-blocking already, or a file or terminal: write() as it is.
        write,
        // A blocking pipe that cannot be reopened (macOS): asked for room first, then written
        // in pieces of PIPE_BUF, which the OS takes whole once it reports room.
        pieces,
    };
    using Clock = std::function<Nanos()>;

    // Writes to `fd`, which is not owned. `clock` stamps the reader waits (uptimeNanos when
    // empty); the stop deadline is always on uptimeNanos.
    explicit DescriptorWriter(int fd, Clock clock = {});
    // With the method forced (tests of a method this system would not choose).
    DescriptorWriter(int fd, Clock clock, Method method);
    ~DescriptorWriter();
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    Method method() const { return method_; }

    // Writes the whole run; false when it was not written. A descriptor that fails (the
    // reader has gone) drops the run and the next call tries again, unless part of the run
    // had gone out: a reader could not tell where the next run begins, so the writer then
    // stops for good, as it does when a stop's deadline cuts a run short.
    bool writeWhole(const void* data, std::size_t size);

    // What becomes of a run that comes after a stop's deadline.
    enum class AfterStop {
        dropped,    // nothing starts (a stream whose last chunk must stay whole)
        ifRoomNow,  // written if the OS takes it without waiting (a line worth a try)
    };

    // The process is about to end: a run that cannot be written whole within `grace` is given
    // up, runs after the deadline go as `after` says, and a wait in progress looks at the
    // deadline at once. The first request counts.
    void stopWithin(Nanos grace, AfterStop after);

    ReaderWait readerWait() const;
    // Whether a run was cut short, which ended the stream.
    bool over() const { return over_.load(); }

  private:
    struct Target {
        Method method;
        int privateFd;  // the reopened pipe of Method::reopened, else -1
    };
    static Target chooseTarget(int fd);
    static Target forcedTarget(int fd, Method method);
    DescriptorWriter(int fd, Clock clock, Target target);

    // One system call of the method; its result as write() gives it.
    long writeSome(const unsigned char* data, std::size_t size);
    // Waits until the descriptor takes more bytes; false when the stop deadline passed first.
    bool waitForRoom();
    bool pastStopDeadline() const;

    const int fd_;
    Clock clock_;
    const Method method_;
    const int privateFd_;
    int wake_[2] = {-1, -1};              // written once by stopWithin to end a wait at once
    std::atomic<Nanos> stopDeadline_{0};  // uptime nanoseconds; 0: no stop requested
    std::atomic<AfterStop> afterStop_{AfterStop::dropped};
    std::atomic<bool> over_{false};

    // A finished wait is published as: lastWaitEnded, then waitingSince cleared, then added to
    // totalWaited. A reader that loads totalWaited before waitingSince thus never counts one
    // wait both as finished and as still going.
    std::atomic<Nanos> waitingSince_{0};
    std::atomic<Nanos> lastWaitEnded_{0};
    std::atomic<Nanos> totalWaited_{0};
};

}  // namespace kelvora
