#include "capture/PCMSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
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

// A pipe with the smallest capacity, so a few chunks fill it.
struct SmallPipe {
    explicit SmallPipe(bool nonBlockingWriter) {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        if (nonBlockingWriter) ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }
    ~SmallPipe() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Fills the pipe to the brim without going through the sink.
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
    std::string drain() const {
        const int flags = ::fcntl(fds[0], F_GETFL);
        ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        ::fcntl(fds[0], F_SETFL, flags);
        return out;
    }
    int fds[2] = {-1, -1};
};

TEST(PCMSink, ASlowReaderGetsEveryChunkWholeOnBlockingAndNonBlockingPipes) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        SmallPipe pipe(nonBlocking);
        PCMSink sink(pipe.fds[1]);
        // Chunk sizes around the pipe's capacity and the kernel's atomic write size.
        const std::vector<std::size_t> sizes = {1, 170, 2046, 2047, 2048, 3000, 50000, 5};
        std::string expected;
        std::thread writer([&] {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::vector<std::int16_t> chunk(sizes[i], static_cast<std::int16_t>(i + 1));
                sink.write(chunk);
                sink.writeSilence(static_cast<std::int64_t>(sizes[i]));
            }
        });
        // A reader that reads little and pauses often.
        std::string got;
        char buf[1000];
        // Each write is one chunk; silence comes in chunks of at most 16000 frames.
        std::vector<std::uint32_t> lengths;
        std::size_t total = 0;
        for (const std::size_t n : sizes) {
            lengths.push_back(static_cast<std::uint32_t>(2 * n));
            for (std::size_t left = n; left > 0; left -= std::min<std::size_t>(left, 16000))
                lengths.push_back(
                    static_cast<std::uint32_t>(2 * std::min<std::size_t>(left, 16000)));
        }
        for (const std::uint32_t length : lengths)
            total += 4 + length;
        while (got.size() < total) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pollfd readable{pipe.fds[0], POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the stream stopped short";
            const ssize_t n = ::read(pipe.fds[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<std::size_t>(n));
        }
        writer.join();
        const test::PCMStream stream = test::parsePCMStream(got);
        ASSERT_TRUE(stream.wellFormed);
        EXPECT_EQ(stream.chunkBytes, lengths);
        const PCMOutput::ReaderWait wait = sink.readerWait();
        EXPECT_EQ(wait.waitingSince, 0u);
        EXPECT_GT(wait.totalWaited, 0u);
        EXPECT_NE(wait.lastWaitEnded, 0u);
    }
}

TEST(PCMSink, AStopGivesUpOnAReaderThatNeverComesBackAndWritesNothingAfter) {
    SmallPipe pipe(false);
    PCMSink sink(pipe.fds[1]);
    const std::size_t filled = pipe.fill();
    auto blocked = std::async(std::launch::async, [&] { sink.writeSilence(16000); });
    // The write waits for the reader, and says so.
    for (int i = 0; i < 500 && sink.readerWait().waitingSince == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(sink.readerWait().waitingSince, 0u);
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sink.stopWithin(50 * NANOS_PER_MILLI);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sink.readerWait().waitingSince, 0u);
    // Nothing of the chunk fitted; nothing is written from now on, even with room.
    EXPECT_EQ(pipe.drain(), std::string(filled, 'x'));
    sink.write(std::vector<std::int16_t>{7});
    sink.writeSilence(3);
    EXPECT_EQ(pipe.drain(), "");
}

TEST(PCMSink, AStopLetsTheChunkInFlightFinishWhenTheReaderComesBackInTime) {
    SmallPipe pipe(false);
    PCMSink sink(pipe.fds[1]);
    const std::size_t filled = pipe.fill();
    auto inFlight = std::async(std::launch::async, [&] { sink.writeSilence(5000); });
    for (int i = 0; i < 500 && sink.readerWait().waitingSince == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sink.stopWithin(10 * NANOS_PER_SECOND);
    std::string got;
    while (inFlight.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        got += pipe.drain();
    got += pipe.drain();
    ASSERT_EQ(got.size(), filled + 4 + 10000);
    EXPECT_EQ(got.substr(filled, 4), bytesOf({0x10, 0x27, 0, 0}));
}

TEST(PCMSink, AFailedDescriptorDropsTheChunkAndTheCallsGoOn) {
    const std::vector<std::int16_t> one = {7};
    // The reader has gone: EPIPE (SIGPIPE is ignored by the helper, and here).
    signal(SIGPIPE, SIG_IGN);
    {
        SmallPipe pipe(false);
        PCMSink sink(pipe.fds[1]);
        ::close(pipe.fds[0]);
        pipe.fds[0] = -1;
        sink.write(one);
        sink.writeSilence(40000);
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
