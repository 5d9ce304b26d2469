#pragma once
// The kinds of descriptor a reader may hand a writer (the helper's standard output or
// error): pipes, FIFOs, sockets of every type, terminals, files, and the odd ones (a pipe
// someone turns blocking afterwards, a descriptor open only for reading). Each comes with
// the reader's end and a way to make the writer wait.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace kelvora::test {

enum class DescriptorKind {
    blockingPipe,
    nonBlockingPipe,
    // Non-blocking when the writer gets it; flip() turns it blocking behind the writer's back.
    flippedPipe,
    fifoReadWrite,  // a named FIFO the writer holds open for reading and writing
    streamSocket,   // what Node gives a child
    nonBlockingSocket,
    seqpacketSocket,
    datagramSocket,
    terminal,     // a pseudo-terminal; stall() suspends its output, as Ctrl-S does
    regularFile,  // never makes a writer wait
    readOnly,     // the read end of a pipe: not to be written, nor reopened for writing
};

const char* nameOf(DescriptorKind kind);
// Every kind, in the order above.
const std::vector<DescriptorKind>& allDescriptorKinds();

class TestDescriptor {
  public:
    // `pipeBytes`: the capacity of a pipe or FIFO (0: the system's).
    explicit TestDescriptor(DescriptorKind kind, int pipeBytes = 0);
    ~TestDescriptor();
    TestDescriptor(const TestDescriptor&) = delete;
    TestDescriptor& operator=(const TestDescriptor&) = delete;

    DescriptorKind kind() const { return kind_; }
    const char* name() const { return nameOf(kind_); }
    // The end the writer gets (the test keeps it open too).
    int writerFd() const { return writer_; }
    // The reader's end (-1 once closed).
    int readerFd() const { return reader_; }
    // Whether a writer can be made to wait on it at all.
    bool canStall() const;

    // Makes the next write wait: fills what the reader has not read, or suspends the
    // terminal's output. Returns the bytes it put there, which drain() then reads first.
    std::size_t stall();
    // Undoes a terminal's suspension (a no-op for the other kinds).
    void resume();
    // The writer's description turns blocking (flippedPipe).
    void flip();
    // A socket's send buffer, before the writer sees it.
    void setSendBuffer(int bytes);
    // Whether reads return whole messages (seqpacket, datagram) rather than bytes.
    bool messages() const;
    // Whether the writer's description is non-blocking now.
    bool writerNonBlocking() const;
    // Everything the reader can read now, without waiting and without changing any mode.
    std::string drain();
    // The reader goes away.
    void closeReader();

  private:
    DescriptorKind kind_;
    int writer_ = -1;
    int reader_ = -1;
    std::string dir_;  // the FIFO's or the file's directory
};

// A write that may wait for its reader, run on a thread of its own. Leaving the scope (a
// failed assertion included) calls `unstick` until the write has returned: a writer stuck in
// the OS fails its test within seconds instead of holding it until the per-test timeout.
class InBackground {
  public:
    InBackground(std::function<void()> act, std::function<void()> unstick);
    ~InBackground();
    InBackground(const InBackground&) = delete;
    InBackground& operator=(const InBackground&) = delete;

    // Whether it returned within `limit` (without help).
    bool returnsWithin(std::chrono::milliseconds limit);
    // Frees it with `unstick` until it returns.
    void finish();

  private:
    std::future<void> done_;
    std::function<void()> unstick_;
};

}  // namespace kelvora::test
