#include "capture/PCMSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MemoryFile.h"
#include "support/AudioAnalysis.h"

namespace kelvora {
namespace {

using test::MemoryFile;

std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST(PCMSink, ChunkBytes) {
    struct Case {
        const char* name;
        std::function<void(PCMSink&)> act;
        std::string expected;
    };
    const std::vector<std::int16_t> three = {1, -2, 0x1234};
    const std::vector<Case> cases = {
        {"empty write", [](PCMSink& s) { s.write({}); }, ""},
        {"three samples, little-endian", [&](PCMSink& s) { s.write(three); },
         bytesOf({6, 0, 0, 0, 1, 0, 0xFE, 0xFF, 0x34, 0x12})},
        {"five frames of silence", [](PCMSink& s) { s.writeSilence(5); },
         bytesOf({0x0A, 0, 0, 0}) + std::string(10, '\0')},
        {"no silence for 0", [](PCMSink& s) { s.writeSilence(0); }, ""},
        {"no silence for -3", [](PCMSink& s) { s.writeSilence(-3); }, ""},
        {"one second of silence is one chunk", [](PCMSink& s) { s.writeSilence(16000); },
         bytesOf({0x00, 0x7D, 0, 0}) + std::string(32000, '\0')},
    };
    for (const Case& c : cases) {
        MemoryFile file;
        PCMSink sink(file.fd());
        c.act(sink);
        EXPECT_EQ(file.bytes(), c.expected) << c.name;
    }
}

TEST(PCMSink, LongSilenceIsCutIntoSecondChunks) {
    MemoryFile file;
    PCMSink sink(file.fd());
    sink.writeSilence(40000);
    const std::string bytes = file.bytes();
    const test::PCMStream stream = test::parsePCMStream(bytes);
    EXPECT_TRUE(stream.wellFormed);
    EXPECT_EQ(stream.chunkBytes, (std::vector<std::uint32_t>{32000, 32000, 16000}));
    EXPECT_EQ(bytes.size(), 3 * 4 + 80000u);
    for (const std::int16_t s : stream.samples)
        ASSERT_EQ(s, 0);

    // A large audio chunk (beyond the room prepared at construction) still goes out whole.
    MemoryFile big;
    PCMSink bigSink(big.fd());
    std::vector<std::int16_t> samples(50000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i);
    bigSink.write(samples);
    bigSink.write(samples);
    const test::PCMStream bigStream = test::parsePCMStream(big.bytes());
    EXPECT_EQ(bigStream.chunkBytes, (std::vector<std::uint32_t>{100000, 100000}));
    EXPECT_EQ(
        std::vector<std::int16_t>(bigStream.samples.begin(), bigStream.samples.begin() + 50000),
        samples);
}

// The descriptors a reader may hand the helper as its standard output: a pipe (a shell, our
// own harness) or a stream socket (Node's child_process), blocking or not.
enum class Kind { blockingPipe, nonBlockingPipe, socket, nonBlockingSocket, piecesPipe };

const char* nameOf(Kind k) {
    switch (k) {
        case Kind::blockingPipe:
            return "blocking pipe";
        case Kind::nonBlockingPipe:
            return "non-blocking pipe";
        case Kind::socket:
            return "socket";
        case Kind::nonBlockingSocket:
            return "non-blocking socket";
        case Kind::piecesPipe:
            return "blocking pipe written in pieces";
    }
    return "";
}

constexpr Kind kAllKinds[] = {Kind::blockingPipe, Kind::nonBlockingPipe, Kind::socket,
                              Kind::nonBlockingSocket, Kind::piecesPipe};

struct Stream {
    // `pipeBytes`: the pipe's capacity (0: the system's); `socketSendBytes`: the socket's send
    // buffer before the sink sees it (0: the system's).
    explicit Stream(Kind k, int pipeBytes = 0, int socketSendBytes = 0) : kind(k) {
        const bool socket = k == Kind::socket || k == Kind::nonBlockingSocket;
        if (socket) {
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                throw std::runtime_error("socketpair");
            if (socketSendBytes > 0)
                ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &socketSendBytes,
                             sizeof socketSendBytes);
        } else {
            if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            if (pipeBytes > 0) ::fcntl(fds[1], F_SETPIPE_SZ, pipeBytes);
        }
        if (k == Kind::nonBlockingPipe || k == Kind::nonBlockingSocket)
            ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    }
    ~Stream() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    std::unique_ptr<PCMSink> sink(PCMSink::Clock clock = {}) const {
        if (kind == Kind::piecesPipe)
            return std::make_unique<PCMSink>(fds[1], std::move(clock),
                                             DescriptorWriter::Method::pieces);
        return std::make_unique<PCMSink>(fds[1], std::move(clock));
    }
    DescriptorWriter::Method expectedMethod() const {
        switch (kind) {
            case Kind::blockingPipe:
                return DescriptorWriter::Method::reopened;
            case Kind::nonBlockingPipe:
                return DescriptorWriter::Method::write;
            case Kind::socket:
            case Kind::nonBlockingSocket:
                return DescriptorWriter::Method::send;
            case Kind::piecesPipe:
                return DescriptorWriter::Method::pieces;
        }
        return DescriptorWriter::Method::write;
    }
    bool writerNonBlocking() const { return (::fcntl(fds[1], F_GETFL) & O_NONBLOCK) != 0; }
    // Fills the stream to the brim without going through the sink.
    std::size_t fill() const {
        const int flags = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        std::size_t filled = 0;
        const std::string filler(512, 'x');
        for (ssize_t n; (n = ::write(fds[1], filler.data(), filler.size())) > 0;)
            filled += static_cast<std::size_t>(n);
        ::fcntl(fds[1], F_SETFL, flags);
        return filled;
    }
    // Everything the stream holds now.
    std::string drain() const {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::recv(fds[0], buf, sizeof buf, MSG_DONTWAIT)) > 0 ||
                        (n < 0 && errno == ENOTSOCK && (n = readNonBlocking(buf, sizeof buf)) > 0);)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    ssize_t readNonBlocking(char* buf, std::size_t size) const {
        const int flags = ::fcntl(fds[0], F_GETFL);
        ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = ::read(fds[0], buf, size);
        ::fcntl(fds[0], F_SETFL, flags);
        return n;
    }
    Kind kind;
    int fds[2] = {-1, -1};
};

// What the sink writes for these chunk sizes (each one chunk of audio and its silence).
std::vector<std::uint32_t> chunkLengthsFor(const std::vector<std::size_t>& sizes) {
    std::vector<std::uint32_t> lengths;
    for (const std::size_t n : sizes) {
        lengths.push_back(static_cast<std::uint32_t>(2 * n));
        for (std::size_t left = n; left > 0; left -= std::min<std::size_t>(left, 16000))
            lengths.push_back(static_cast<std::uint32_t>(2 * std::min<std::size_t>(left, 16000)));
    }
    return lengths;
}

TEST(PCMSink, EveryKindOfDescriptorIsWrittenWithoutChangingItsMode) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(nameOf(kind));
        Stream stream(kind);
        const bool wasNonBlocking = stream.writerNonBlocking();
        auto sink = stream.sink();
        EXPECT_EQ(sink->method(), stream.expectedMethod());
        sink->write(std::vector<std::int16_t>{1, -2});
        EXPECT_EQ(stream.drain(), bytesOf({4, 0, 0, 0, 1, 0, 0xFE, 0xFF}));
        // Others holding the descriptor keep the mode they gave it.
        EXPECT_EQ(stream.writerNonBlocking(), wasNonBlocking);
    }
}

TEST(PCMSink, AReaderThatDrainsInBurstsGetsEverythingAndTheWriterNeverWaits) {
    // 0.8 s of a usual callback (10 ms, 160 frames) between two reads, three times over.
    // A local socket stops reporting room at a quarter of its buffer while it still takes
    // far more: waiting for that report would hold the writer up while the OS has room.
    struct Case {
        Kind kind;
        int socketSendBytes;
    };
    const Case cases[] = {
        {Kind::socket, 0},       {Kind::nonBlockingSocket, 0},
        {Kind::socket, 8192},  // as macOS makes a local socket: the sink makes room
        {Kind::blockingPipe, 0}, {Kind::nonBlockingPipe, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.kind)) + " send buffer " +
                     std::to_string(c.socketSendBytes));
        Stream stream(c.kind, 0, c.socketSendBytes);
        auto sink = stream.sink();
        std::string got;
        std::vector<std::int16_t> expected;
        std::int16_t next = 0;
        for (int burst = 0; burst < 3; ++burst) {
            for (int callback = 0; callback < 80; ++callback) {
                std::vector<std::int16_t> chunk(160);
                for (auto& s : chunk)
                    s = next++;
                sink->write(chunk);
                expected.insert(expected.end(), chunk.begin(), chunk.end());
            }
            got += stream.drain();
        }
        const PCMOutput::ReaderWait wait = sink->readerWait();
        EXPECT_EQ(wait.totalWaited, 0u);
        EXPECT_EQ(wait.lastWaitEnded, 0u);
        const test::PCMStream parsed = test::parsePCMStream(got);
        ASSERT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.chunkBytes, std::vector<std::uint32_t>(240, 320));
        EXPECT_EQ(parsed.samples, expected);
    }
}

TEST(PCMSink, ASlowReaderGetsEveryChunkWholeWhateverTheDescriptor) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(nameOf(kind));
        // The smallest pipe, or a socket stuffed by hand first, so the writer waits at once.
        Stream stream(kind, 4096);
        auto sink = stream.sink();
        const std::size_t prefilled =
            kind == Kind::socket || kind == Kind::nonBlockingSocket ? stream.fill() : 0;
        // Chunk sizes around the pipe's capacity and the kernel's atomic write size.
        const std::vector<std::size_t> sizes = {1, 170, 2046, 2047, 2048, 3000, 50000, 5};
        std::thread writer([&] {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::vector<std::int16_t> chunk(sizes[i], static_cast<std::int16_t>(i + 1));
                sink->write(chunk);
                sink->writeSilence(static_cast<std::int64_t>(sizes[i]));
            }
        });
        // A reader that reads little and pauses often.
        const std::vector<std::uint32_t> lengths = chunkLengthsFor(sizes);
        std::size_t total = prefilled;
        for (const std::uint32_t length : lengths)
            total += 4 + length;
        std::string got;
        char buf[1000];
        while (got.size() < total) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pollfd readable{stream.fds[0], POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the stream stopped short";
            const ssize_t n = ::read(stream.fds[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<std::size_t>(n));
        }
        writer.join();
        const test::PCMStream parsed = test::parsePCMStream(got.substr(prefilled));
        ASSERT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.chunkBytes, lengths);
        const PCMOutput::ReaderWait wait = sink->readerWait();
        EXPECT_EQ(wait.waitingSince, 0u);
        EXPECT_GT(wait.totalWaited, 0u);
        EXPECT_NE(wait.lastWaitEnded, 0u);
    }
}

// Runs `act` on its own thread; false when it has not returned within `limit` (a writer stuck
// in the OS). `unstick` then frees it, so the test can end.
bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& act,
                   const std::function<void()>& unstick) {
    auto done = std::async(std::launch::async, act);
    if (done.wait_for(limit) == std::future_status::ready) return true;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        unstick();
    return false;
}

TEST(PCMSink, AStopGivesUpOnAReaderThatNeverComesBackAndWritesNothingAfter) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(nameOf(kind));
        Stream stream(kind, 4096);
        auto sink = stream.sink();
        const std::size_t filled = stream.fill();
        std::thread stopper([&] {
            // The write waits for the reader, and says so.
            for (int i = 0; i < 500 && sink->readerWait().waitingSince == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_NE(sink->readerWait().waitingSince, 0u);
            sink->stopWithin(50 * NANOS_PER_MILLI);
        });
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3), [&] { sink->writeSilence(16000); }, [&] { stream.drain(); }));
        stopper.join();
        EXPECT_EQ(sink->readerWait().waitingSince, 0u);
        // Nothing of the chunk fitted; nothing is written from now on, even with room.
        EXPECT_EQ(stream.drain(), std::string(filled, 'x'));
        sink->write(std::vector<std::int16_t>{7});
        sink->writeSilence(3);
        EXPECT_EQ(stream.drain(), "");
    }
}

TEST(PCMSink, AStopNeverWaitsInsideAWriteWhenThePipeHasALittleRoom) {
    // A blocking pipe with one page of room: the OS reports room, but not for a whole chunk.
    // A write of the whole chunk would block in the OS until the reader came back.
    for (const Kind kind : {Kind::blockingPipe, Kind::piecesPipe}) {
        SCOPED_TRACE(nameOf(kind));
        Stream stream(kind, 8192);
        auto sink = stream.sink();
        const std::size_t filled = stream.fill();
        char page[4096];
        ASSERT_EQ(::read(stream.fds[0], page, sizeof page), 4096);
        std::thread stopper([&] {
            for (int i = 0; i < 500 && sink->readerWait().waitingSince == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sink->stopWithin(50 * NANOS_PER_MILLI);
        });
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3), [&] { sink->writeSilence(16000); }, [&] { stream.drain(); }));
        stopper.join();
        // The chunk was begun and cut: the stream is over, nothing follows it.
        const std::string rest = stream.drain();
        EXPECT_GT(rest.size(), filled - 4096);
        sink->write(std::vector<std::int16_t>{7});
        EXPECT_EQ(stream.drain(), "");
    }
}

TEST(PCMSink, AStopLetsTheChunkInFlightFinishWhenTheReaderComesBackInTime) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(nameOf(kind));
        Stream stream(kind, 4096);
        auto sink = stream.sink();
        const std::size_t filled = stream.fill();
        auto inFlight = std::async(std::launch::async, [&] { sink->writeSilence(5000); });
        for (int i = 0; i < 500 && sink->readerWait().waitingSince == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sink->stopWithin(10 * NANOS_PER_SECOND);
        std::string got;
        while (inFlight.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            got += stream.drain();
        got += stream.drain();
        ASSERT_EQ(got.size(), filled + 4 + 10000);
        EXPECT_EQ(got.substr(filled, 4), bytesOf({0x10, 0x27, 0, 0}));
    }
}

TEST(PCMSink, AFailedDescriptorDropsTheChunkAndTheCallsGoOn) {
    const std::vector<std::int16_t> one = {7};
    // The reader has gone: EPIPE (SIGPIPE is ignored by the helper, and here).
    signal(SIGPIPE, SIG_IGN);
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(nameOf(kind));
        Stream stream(kind, 4096);
        auto sink = stream.sink();
        ::close(stream.fds[0]);
        stream.fds[0] = -1;
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3),
            [&] {
                sink->write(one);
                sink->writeSilence(40000);
            },
            [] {}));
    }
    // A descriptor that cannot be written at all.
    const int readOnly = ::open("/dev/null", O_RDONLY);
    PCMSink broken(readOnly);
    broken.write(one);
    broken.writeSilence(40000);
    ::close(readOnly);
}

TEST(PCMSink, ChunksFromTwoThreadsNeverInterleave) {
    MemoryFile file;
    PCMSink sink(file.fd());
    auto writer = [&](std::int16_t value) {
        const std::vector<std::int16_t> chunk(333, value);
        for (int i = 0; i < 300; ++i) {
            sink.write(chunk);
            sink.writeSilence(17);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    const std::string bytes = file.bytes();
    const test::PCMStream stream = test::parsePCMStream(bytes);
    ASSERT_TRUE(stream.wellFormed);
    ASSERT_EQ(stream.chunkBytes.size(), 1200u);
    // Every chunk holds one value only: 333 of 1 or 2, or 17 zeros.
    std::size_t at = 0;
    for (const std::uint32_t length : stream.chunkBytes) {
        const std::size_t n = length / 2;
        ASSERT_TRUE(n == 333 || n == 17);
        for (std::size_t i = 1; i < n; ++i)
            ASSERT_EQ(stream.samples[at + i], stream.samples[at]);
        if (n == 17) {
            ASSERT_EQ(stream.samples[at], 0);
        }
        at += n;
    }
}

}  // namespace
}  // namespace kelvora
