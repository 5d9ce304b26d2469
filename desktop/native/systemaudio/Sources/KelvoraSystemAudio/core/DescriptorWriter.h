#pragma once
// Whole byte runs (PCM chunks, event lines) to a descriptor that another process drains.
//
// A run goes to the OS as soon as the OS has room for it, in one system call when the OS
// takes it all; only when the OS refuses part of it (EAGAIN or a short write) does the writer
// wait for room. It never blocks inside a system call, whatever the descriptor is (pipe, FIFO,
// socket of any type, terminal, file) and whatever mode others give it, now or later: a
// socket is written with send() and MSG_DONTWAIT, a pipe or terminal through a description
// of its own that is non-blocking, a file as it is. So a stop can end any wait on a reader
// that does not come back. The writer never changes the descriptor's own mode, which other
// processes holding it may rely on, and never writes to a descriptor opened read-only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/Clock.h"

namespace kelvora {

// How long writes have waited for the reader, in the writer's clock: one consistent reading.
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
        // A socket of any type (Node gives a child stream sockets for its standard streams):
        // send() with MSG_DONTWAIT, whatever the descriptor's mode.
        send,
        // A pipe, FIFO or terminal reopened for this writer alone in non-blocking mode.
        reopened,
        // A regular file or block device: write() as it is; it never waits for a reader.
        write,
        // A pipe that cannot be reopened (an anonymous pipe on macOS): asked for room first,
        // then written in pieces of PIPE_BUF, which the OS takes whole once it reports room,
        // whether the descriptor is blocking or not.
        pieces,
        // Not writable (opened read-only, or not open): nothing is written.
        refused,
    };
    using Clock = std::function<Nanos()>;

    // Writes to `fd`, which is not owned. `clock` stamps the reader waits (uptimeNanos when
    // empty); the stop deadline is always on uptimeNanos.
    explicit DescriptorWriter(int fd, Clock clock = {});
    // With the method forced (tests of a method this system would not choose here).
    DescriptorWriter(int fd, Clock clock, Method method);
    ~DescriptorWriter();
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    Method method() const { return method_; }

    // Writes the whole run; false when it was not written. One caller at a time (the owner's
    // lock). A descriptor that fails before any byte of the run went out (the reader has
    // gone) drops the run and the next call tries again; one that fails after part of it had
    // gone out ends the stream for good (cutByError() says why), since a reader could not
    // tell where the next run begins, as does a stop's deadline that cuts a run short.
    bool writeWhole(const void* data, std::size_t size);

    // What becomes of runs once a stop has been asked for.
    enum class AfterStop {
        // No run begins after the request (a stream whose last chunk must stay whole); the
        // run in flight has until the deadline.
        nothingNew,
        // Runs wait for room until the deadline as before; after it a run is written only if
        // the OS takes it without waiting (a line worth a try).
        ifRoomNow,
    };

    // The process is about to end: a run in flight that cannot be finished within `grace`
    // is given up, later runs go as `after` says, and a wait in progress looks at the
    // deadline at once. The first request counts; later ones change nothing.
    void stopWithin(Nanos grace, AfterStop after);

    // A consistent reading: never a wait that has ended but is not yet counted as finished.
    ReaderWait readerWait() const;
    // Whether a run was cut short, which ended the stream.
    bool over() const { return over_.load(); }
    // The error (errno) with which the descriptor failed part-way through a run, ending the
    // stream; 0 when that has not happened.
    int cutByError() const { return cutByError_.load(); }

  private:
    struct Target {
        Method method;
        int privateFd;  // the description of Method::reopened, else -1
    };
    static Target chooseTarget(int fd);
    static Target forcedTarget(int fd, Method method);
    DescriptorWriter(int fd, Clock clock, Target target);

    // One system call of the method; its result as write() gives it.
    long writeSome(const unsigned char* data, std::size_t size);
    // Waits until the descriptor takes more bytes; false when the stop deadline passed first.
    bool waitForRoom();
    bool pastStopDeadline() const;
    // The run was cut after part of it went out: nothing more is written.
    void endStream(int error);

    // The reader waits, published as a sequence: odd while a change is being written. The
    // clock is read inside the change, so that a reading that still sees a wait going on
    // never counts it past the moment it is recorded as finished.
    void beginWait();
    void endWait();

    const int fd_;
    Clock clock_;
    const Method method_;
    const int privateFd_;
    int wake_[2] = {-1, -1};                // written once by stopWithin to end a wait at once
    std::atomic<bool> stopClaimed_{false};  // the first stop request took it
    // Set by the first request, afterStop_ before the deadline that makes it visible.
    std::atomic<AfterStop> afterStop_{AfterStop::nothingNew};
    std::atomic<Nanos> stopDeadline_{0};  // uptime nanoseconds; 0: no stop requested
    std::atomic<bool> over_{false};
    std::atomic<int> cutByError_{0};

    std::atomic<std::uint64_t> waitSequence_{0};
    std::atomic<Nanos> waitingSince_{0};
    std::atomic<Nanos> lastWaitEnded_{0};
    std::atomic<Nanos> totalWaited_{0};
};

}  // namespace kelvora
