#include "support/Descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace kelvora::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

std::string freshDirectory() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvora-fd-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
}

void setNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Writes through a description of our own, so that the mode of the shared one stays.
std::size_t fillThroughOwnDescription(int fd) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    check(own >= 0, "reopening the pipe to fill it");
    std::size_t filled = 0;
    const std::string filler(512, '~');
    for (ssize_t n; (n = ::write(own, filler.data(), filler.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    // A pipe refuses a run it has no whole page for, yet a short line would still fit in
    // the last page's rest: that too is filled, a byte at a time.
    while (::write(own, filler.data(), 1) == 1)
        ++filled;
    ::close(own);
    return filled;
}

std::size_t fillSocket(int fd) {
    std::size_t filled = 0;
    const std::string filler(512, '~');
    for (ssize_t n; (n = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
        filled += static_cast<std::size_t>(n);
    return filled;
}

}  // namespace

const char* nameOf(DescriptorKind kind) {
    switch (kind) {
        case DescriptorKind::blockingPipe:
            return "blocking pipe";
        case DescriptorKind::nonBlockingPipe:
            return "non-blocking pipe";
        case DescriptorKind::flippedPipe:
            return "pipe turned blocking after the writer got it";
        case DescriptorKind::fifoReadWrite:
            return "FIFO opened read-write";
        case DescriptorKind::streamSocket:
            return "stream socket";
        case DescriptorKind::nonBlockingSocket:
            return "non-blocking stream socket";
        case DescriptorKind::seqpacketSocket:
            return "seqpacket socket";
        case DescriptorKind::datagramSocket:
            return "datagram socket";
        case DescriptorKind::terminal:
            return "terminal";
        case DescriptorKind::regularFile:
            return "regular file";
        case DescriptorKind::readOnly:
            return "read-only descriptor";
    }
    return "";
}

const std::vector<DescriptorKind>& allDescriptorKinds() {
    static const std::vector<DescriptorKind> kinds = {
        DescriptorKind::blockingPipe,    DescriptorKind::nonBlockingPipe,
        DescriptorKind::flippedPipe,     DescriptorKind::fifoReadWrite,
        DescriptorKind::streamSocket,    DescriptorKind::nonBlockingSocket,
        DescriptorKind::seqpacketSocket, DescriptorKind::datagramSocket,
        DescriptorKind::terminal,        DescriptorKind::regularFile,
        DescriptorKind::readOnly};
    return kinds;
}

TestDescriptor::TestDescriptor(DescriptorKind kind, int pipeBytes) : kind_(kind) {
    int fds[2] = {-1, -1};
    switch (kind) {
        case DescriptorKind::blockingPipe:
        case DescriptorKind::nonBlockingPipe:
        case DescriptorKind::flippedPipe:
        case DescriptorKind::readOnly:
            check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
            if (pipeBytes > 0) ::fcntl(fds[1], F_SETPIPE_SZ, pipeBytes);
            reader_ = fds[0];
            writer_ = fds[1];
            if (kind == DescriptorKind::readOnly) {
                // The writer is handed the read end; nothing may come out of it.
                writer_ = ::dup(fds[0]);
                ::fcntl(writer_, F_SETFD, FD_CLOEXEC);
                ::close(fds[1]);
            }
            if (kind != DescriptorKind::blockingPipe && kind != DescriptorKind::readOnly)
                setNonBlocking(writer_, true);
            break;
        case DescriptorKind::fifoReadWrite: {
            dir_ = freshDirectory();
            const std::string path = dir_ + "/fifo";
            check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo");
            writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            check(writer_ >= 0 && reader_ >= 0, "opening the FIFO");
            if (pipeBytes > 0) ::fcntl(writer_, F_SETPIPE_SZ, pipeBytes);
            break;
        }
        case DescriptorKind::streamSocket:
        case DescriptorKind::nonBlockingSocket:
        case DescriptorKind::seqpacketSocket:
        case DescriptorKind::datagramSocket: {
            const int type = kind == DescriptorKind::seqpacketSocket  ? SOCK_SEQPACKET
                             : kind == DescriptorKind::datagramSocket ? SOCK_DGRAM
                                                                      : SOCK_STREAM;
            check(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
            reader_ = fds[0];
            writer_ = fds[1];
            if (kind == DescriptorKind::nonBlockingSocket) setNonBlocking(writer_, true);
            break;
        }
        case DescriptorKind::terminal: {
            reader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            check(reader_ >= 0 && ::grantpt(reader_) == 0 && ::unlockpt(reader_) == 0,
                  "posix_openpt");
            const char* name = ::ptsname(reader_);
            check(name != nullptr, "ptsname");
            writer_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            check(writer_ >= 0, "opening the terminal");
            termios raw{};
            ::tcgetattr(writer_, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(writer_, TCSANOW, &raw);
            break;
        }
        case DescriptorKind::regularFile: {
            dir_ = freshDirectory();
            const std::string path = dir_ + "/out";
            writer_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            reader_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            check(writer_ >= 0 && reader_ >= 0, "opening the file");
            break;
        }
    }
}

TestDescriptor::~TestDescriptor() {
    resume();
    for (const int fd : {writer_, reader_})
        if (fd >= 0) ::close(fd);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool TestDescriptor::canStall() const {
    return kind_ != DescriptorKind::regularFile && kind_ != DescriptorKind::readOnly;
}

std::size_t TestDescriptor::stall() {
    switch (kind_) {
        case DescriptorKind::blockingPipe:
        case DescriptorKind::nonBlockingPipe:
        case DescriptorKind::flippedPipe:
        case DescriptorKind::fifoReadWrite:
            return fillThroughOwnDescription(writer_);
        case DescriptorKind::streamSocket:
        case DescriptorKind::nonBlockingSocket:
        case DescriptorKind::seqpacketSocket:
        case DescriptorKind::datagramSocket:
            return fillSocket(writer_);
        case DescriptorKind::terminal:
            ::tcflow(writer_, TCOOFF);
            return 0;
        case DescriptorKind::regularFile:
        case DescriptorKind::readOnly:
            break;
    }
    return 0;
}

void TestDescriptor::resume() {
    if (kind_ == DescriptorKind::terminal && writer_ >= 0) ::tcflow(writer_, TCOON);
}

void TestDescriptor::flip() {
    setNonBlocking(writer_, false);
}

void TestDescriptor::setSendBuffer(int bytes) {
    ::setsockopt(writer_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool TestDescriptor::messages() const {
    return kind_ == DescriptorKind::seqpacketSocket || kind_ == DescriptorKind::datagramSocket;
}

bool TestDescriptor::writerNonBlocking() const {
    return (::fcntl(writer_, F_GETFL) & O_NONBLOCK) != 0;
}

std::string TestDescriptor::drain() {
    std::string out;
    if (reader_ < 0) return out;
    // The read end as the writer got it (readOnly) is read the same way: asked first, so
    // that a read never waits.
    const int fd = reader_;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void TestDescriptor::closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
}

InBackground::InBackground(std::function<void()> act, std::function<void()> unstick)
    : done_(std::async(std::launch::async, std::move(act))), unstick_(std::move(unstick)) {}

InBackground::~InBackground() {
    finish();
}

bool InBackground::returnsWithin(std::chrono::milliseconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
}

void InBackground::finish() {
    while (done_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        unstick_();
}

}  // namespace kelvora::test
