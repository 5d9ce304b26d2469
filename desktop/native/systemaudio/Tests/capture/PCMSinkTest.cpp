#include "capture/PCMSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(PCMSink, AFailedWriteIsDroppedAndTheNextOneGoesOut) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    PCMSink sink(fds[1]);
    // Fill the pipe so that the next write fails at once (EAGAIN) instead of blocking.
    const std::string filler(4096, 'x');
    std::size_t filled = 0;
    while (::write(fds[1], filler.data(), filler.size()) > 0)
        filled += filler.size();
    sink.writeSilence(5);  // dropped: nothing of it may appear, not even its length
    const std::vector<std::int16_t> one = {7};
    sink.write(one);  // dropped too
    std::string drained;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        drained.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(drained, std::string(filled, 'x'));
    sink.write(one);
    ASSERT_EQ(::read(fds[0], buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), bytesOf({2, 0, 0, 0, 7, 0}));
    ::close(fds[0]);
    ::close(fds[1]);

    // A descriptor that cannot be written at all: the calls return and nothing breaks.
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
