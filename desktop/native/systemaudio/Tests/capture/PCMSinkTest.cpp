#include "capture/PCMSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "support/Descriptors.h"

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

using test::DescriptorKind;
using test::TestDescriptor;
using Method = DescriptorWriter::Method;

// The kinds a writer can be made to wait on, and a blocking pipe written in pieces (the way
// a pipe that cannot be reopened is written).
struct Stallable {
    DescriptorKind kind;
    bool pieces = false;
    std::string name() const {
        return std::string(test::nameOf(kind)) + (pieces ? ", written in pieces" : "");
    }
};

std::vector<Stallable> stallableKinds() {
    std::vector<Stallable> out;
    for (const DescriptorKind k : test::allDescriptorKinds())
        if (k != DescriptorKind::regularFile && k != DescriptorKind::readOnly) out.push_back({k});
    out.push_back({DescriptorKind::blockingPipe, true});
    return out;
}

std::unique_ptr<PCMSink> sinkOn(const TestDescriptor& d, bool pieces = false,
                                PCMSink::Clock clock = {}) {
    if (pieces) return std::make_unique<PCMSink>(d.writerFd(), std::move(clock), Method::pieces);
    return std::make_unique<PCMSink>(d.writerFd(), std::move(clock));
}

// Waits (a little) until the sink reports a write waiting for its reader.
bool waitsForItsReader(const PCMOutput& sink) {
    for (int i = 0; i < 1000 && sink.readerWait().waitingSince == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sink.readerWait().waitingSince != 0;
}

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
    struct Case {
        DescriptorKind kind;
        Method method;
    };
    const Case cases[] = {
        {DescriptorKind::blockingPipe, Method::reopened},
        {DescriptorKind::nonBlockingPipe, Method::reopened},
        {DescriptorKind::flippedPipe, Method::reopened},
        {DescriptorKind::fifoReadWrite, Method::reopened},
        {DescriptorKind::streamSocket, Method::send},
        {DescriptorKind::nonBlockingSocket, Method::send},
        {DescriptorKind::seqpacketSocket, Method::send},
        {DescriptorKind::datagramSocket, Method::send},
        {DescriptorKind::terminal, Method::reopened},
        {DescriptorKind::regularFile, Method::write},
        // Opened for reading only: neither written nor made writable through another
        // description of it.
        {DescriptorKind::readOnly, Method::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::nameOf(c.kind));
        TestDescriptor d(c.kind);
        const bool wasNonBlocking = d.writerNonBlocking();
        auto sink = sinkOn(d);
        EXPECT_EQ(sink->method(), c.method);
        sink->write(std::vector<std::int16_t>{1, -2});
        sink->writeSilence(1);
        EXPECT_EQ(d.drain(), c.method == Method::refused
                                 ? ""
                                 : bytesOf({4, 0, 0, 0, 1, 0, 0xFE, 0xFF, 2, 0, 0, 0, 0, 0}));
        // Others holding the descriptor keep the mode they gave it.
        EXPECT_EQ(d.writerNonBlocking(), wasNonBlocking);
        EXPECT_EQ(sink->cutByError(), 0);
    }
}

TEST(PCMSink, AReaderThatDrainsInBurstsGetsEverythingAndTheWriterNeverWaits) {
    // 0.8 s of a usual callback (10 ms, 160 frames) between two reads, three times over.
    // A local socket stops reporting room at a quarter of its buffer while it still takes
    // far more: waiting for that report would hold the writer up while the OS has room.
    struct Case {
        DescriptorKind kind;
        int socketSendBytes;
    };
    const Case cases[] = {
        {DescriptorKind::streamSocket, 0},    {DescriptorKind::nonBlockingSocket, 0},
        {DescriptorKind::streamSocket, 8192},  // as macOS makes a local socket: the sink makes room
        {DescriptorKind::blockingPipe, 0},    {DescriptorKind::nonBlockingPipe, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(test::nameOf(c.kind)) + " send buffer " +
                     std::to_string(c.socketSendBytes));
        TestDescriptor d(c.kind);
        if (c.socketSendBytes > 0) d.setSendBuffer(c.socketSendBytes);
        auto sink = sinkOn(d);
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
            got += d.drain();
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
    for (const Stallable& k : stallableKinds()) {
        SCOPED_TRACE(k.name());
        // The smallest pipe, stuffed by hand first (or a terminal whose output is suspended),
        // so the writer waits at once.
        TestDescriptor d(k.kind, 4096);
        auto sink = sinkOn(d, k.pieces);
        if (k.kind == DescriptorKind::flippedPipe) d.flip();
        const std::size_t prefilled = d.stall();
        // Chunk sizes around the pipe's capacity and the kernel's atomic write size.
        const std::vector<std::size_t> sizes = {1, 170, 2046, 2047, 2048, 3000, 50000, 5};
        test::InBackground writer(
            [&] {
                for (std::size_t i = 0; i < sizes.size(); ++i) {
                    const std::vector<std::int16_t> chunk(sizes[i],
                                                          static_cast<std::int16_t>(i + 1));
                    sink->write(chunk);
                    sink->writeSilence(static_cast<std::int64_t>(sizes[i]));
                }
            },
            [&] {
                d.resume();
                d.drain();
            });
        ASSERT_TRUE(waitsForItsReader(*sink));
        d.resume();
        // A reader that reads little and pauses often (a message at a time where the
        // descriptor keeps messages).
        const std::vector<std::uint32_t> lengths = chunkLengthsFor(sizes);
        std::size_t total = prefilled;
        for (const std::uint32_t length : lengths)
            total += 4 + length;
        std::string got;
        std::vector<char> buf(d.messages() ? 200000 : 1000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < total) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream stopped short";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pollfd readable{d.readerFd(), POLLIN, 0};
            if (::poll(&readable, 1, 10) != 1) continue;
            const ssize_t n = ::read(d.readerFd(), buf.data(), buf.size());
            ASSERT_GT(n, 0);
            got.append(buf.data(), static_cast<std::size_t>(n));
        }
        writer.finish();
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
    return test::InBackground(act, unstick).returnsWithin(limit);
}

TEST(PCMSink, AStopGivesUpOnAReaderThatNeverComesBackWhateverTheDescriptorAndWritesNothingAfter) {
    for (const Stallable& k : stallableKinds()) {
        SCOPED_TRACE(k.name());
        TestDescriptor d(k.kind, 4096);
        auto sink = sinkOn(d, k.pieces);
        // Turned blocking behind the writer's back: a write() on it would never return.
        if (k.kind == DescriptorKind::flippedPipe) d.flip();
        const std::size_t filled = d.stall();
        const auto asked = std::chrono::steady_clock::now();
        std::thread stopper([&] {
            // The write waits for the reader, and says so.
            EXPECT_TRUE(waitsForItsReader(*sink));
            sink->stopWithin(50 * NANOS_PER_MILLI);
        });
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3), [&] { sink->writeSilence(16000); },
            [&] {
                d.resume();
                d.drain();
            }));
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        EXPECT_EQ(sink->readerWait().waitingSince, 0u);
        // Nothing of the chunk went out; nothing is written from now on, even with room.
        d.resume();
        EXPECT_EQ(d.drain().size(), filled);
        sink->write(std::vector<std::int16_t>{7});
        sink->writeSilence(3);
        EXPECT_EQ(d.drain(), "");
    }
}

TEST(PCMSink, AStopNeverWaitsInsideAWriteWhenThePipeHasALittleRoom) {
    // A blocking pipe with one page of room: the OS reports room, but not for a whole chunk.
    // A write of the whole chunk would block in the OS until the reader came back.
    for (const bool pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in pieces" : "reopened");
        TestDescriptor d(DescriptorKind::blockingPipe, 8192);
        auto sink = sinkOn(d, pieces);
        const std::size_t filled = d.stall();
        char page[4096];
        ASSERT_EQ(::read(d.readerFd(), page, sizeof page), 4096);
        std::thread stopper([&] {
            EXPECT_TRUE(waitsForItsReader(*sink));
            sink->stopWithin(50 * NANOS_PER_MILLI);
        });
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3), [&] { sink->writeSilence(16000); }, [&] { d.drain(); }));
        stopper.join();
        // The chunk was begun and its reader took nothing more: it ends the stream cut, and
        // nothing follows it. That is no failure of the descriptor.
        EXPECT_GT(d.drain().size(), filled - 4096);
        sink->write(std::vector<std::int16_t>{7});
        EXPECT_EQ(d.drain(), "");
        EXPECT_EQ(sink->cutByError(), 0);
    }
}

TEST(PCMSink, AStopLetsTheChunkInFlightFinishAndBeginsNoOther) {
    for (const Stallable& k : stallableKinds()) {
        SCOPED_TRACE(k.name());
        TestDescriptor d(k.kind, 4096);
        auto sink = sinkOn(d, k.pieces);
        const std::size_t filled = d.stall();
        test::InBackground inFlight([&] { sink->writeSilence(5000); },
                                    [&] {
                                        d.resume();
                                        d.drain();
                                    });
        ASSERT_TRUE(waitsForItsReader(*sink));
        sink->stopWithin(10 * NANOS_PER_SECOND);
        d.resume();
        std::string got;
        while (!inFlight.returnsWithin(std::chrono::milliseconds(1)))
            got += d.drain();
        got += d.drain();
        ASSERT_EQ(got.size(), filled + 4 + 10000);
        EXPECT_EQ(got.substr(filled, 4), bytesOf({0x10, 0x27, 0, 0}));
        // The stream ends with it, whole: with the reader reading and time left, nothing new
        // begins.
        sink->write(std::vector<std::int16_t>{7});
        sink->writeSilence(3);
        EXPECT_EQ(d.drain(), "");
    }
}

TEST(PCMSink, TheFirstStopRequestsDeadlineHoldsWhenAnotherComes) {
    TestDescriptor d(DescriptorKind::streamSocket);
    auto sink = sinkOn(d);
    d.stall();
    const auto asked = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        EXPECT_TRUE(waitsForItsReader(*sink));
        sink->stopWithin(50 * NANOS_PER_MILLI);
        // A second signal asks again, with more time: the first deadline stands.
        sink->stopWithin(30 * NANOS_PER_SECOND);
    });
    EXPECT_TRUE(returnsWithin(
        std::chrono::seconds(3), [&] { sink->writeSilence(16000); }, [&] { d.drain(); }));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

TEST(PCMSink, AFailureInsideAChunkEndsTheStreamAndSaysWhy) {
    signal(SIGPIPE, SIG_IGN);  // as the helper has it
    // Descriptors that take part of a chunk: a pipe, and a terminal (its buffer holds two
    // seconds of silence and some). A local socket takes a chunk whole or not at all.
    for (const DescriptorKind kind : {DescriptorKind::blockingPipe, DescriptorKind::terminal}) {
        SCOPED_TRACE(test::nameOf(kind));
        TestDescriptor d(kind, 4096);
        auto sink = sinkOn(d);
        test::InBackground inFlight([&] { sink->writeSilence(48000); },
                                    [&] {
                                        sink->stopWithin(0);
                                        d.resume();
                                        d.drain();
                                    });
        ASSERT_TRUE(waitsForItsReader(*sink));
        d.closeReader();
        EXPECT_TRUE(inFlight.returnsWithin(std::chrono::seconds(3)));
        inFlight.finish();
        EXPECT_EQ(sink->cutByError(), kind == DescriptorKind::terminal ? EIO : EPIPE);
        EXPECT_TRUE(sink->readerWait().waitingSince == 0);
    }
}

TEST(PCMSink, AFailedDescriptorDropsTheChunkAndTheCallsGoOn) {
    const std::vector<std::int16_t> one = {7};
    // The reader has gone before anything was written: EPIPE (SIGPIPE is ignored by the
    // helper, and here). Nothing was cut, so nothing ends the stream.
    signal(SIGPIPE, SIG_IGN);
    for (const Stallable& k : stallableKinds()) {
        // The writer itself keeps a FIFO it opened read-write readable: its reader never goes.
        if (k.kind == DescriptorKind::fifoReadWrite) continue;
        SCOPED_TRACE(k.name());
        TestDescriptor d(k.kind, 4096);
        auto sink = sinkOn(d, k.pieces);
        d.closeReader();
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(3),
            [&] {
                sink->write(one);
                sink->writeSilence(40000);
            },
            [&] { sink->stopWithin(0); }));
        EXPECT_EQ(sink->cutByError(), 0);
    }
}

TEST(PCMSink, AChunkAtTheEdgeOfTheRoomPreparedForItIsWrittenWhole) {
    // The sink prepares room for a chunk of one second (32000 bytes of payload after the
    // 4-byte length); a chunk whose payload comes within the length's 4 bytes of that room
    // must make more, or it would write past the end (the sanitizer build sees it).
    for (const std::size_t frames : {15999u, 16000u, 16001u, 16002u, 16003u}) {
        SCOPED_TRACE(frames);
        test::MemoryFile file;
        PCMSink sink(file.fd());
        std::vector<std::int16_t> samples(frames);
        for (std::size_t i = 0; i < frames; ++i)
            samples[i] = static_cast<std::int16_t>(i * 7);
        sink.write(samples);
        const test::PCMStream parsed = test::parsePCMStream(file.bytes());
        ASSERT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.chunkBytes,
                  std::vector<std::uint32_t>{static_cast<std::uint32_t>(2 * frames)});
        EXPECT_EQ(parsed.samples, samples);
    }
}

TEST(PCMSink, TheTimeHeldByTheReaderNeverGoesBackwardsWhileWaitsBeginAndEnd) {
    // One clock for the writer's stamps and the readings: every reading takes the next tick.
    std::atomic<Nanos> ticks{1};
    const PCMSink::Clock clock = [&ticks] { return ticks.fetch_add(1); };
    TestDescriptor d(DescriptorKind::streamSocket);
    d.setSendBuffer(4096);
    auto sink = sinkOn(d, false, clock);
    d.stall();
    std::atomic<bool> done{false};
    // The reader takes a little at a time, so waits begin and end all the while.
    std::thread reader([&] {
        char buf[700];
        while (!done.load()) {
            pollfd p{d.readerFd(), POLLIN, 0};
            if (::poll(&p, 1, 5) == 1) {
                [[maybe_unused]] const ssize_t n = ::read(d.readerFd(), buf, sizeof buf);
            }
        }
    });
    std::thread writer([&] {
        const std::vector<std::int16_t> chunk(600, 1);
        while (!done.load())
            sink->write(chunk);
    });
    std::uint64_t readings = 0, backwards = 0;
    Nanos last = 0;
    // At least 1.5 s, and on until a wait has ended (a loaded machine under ThreadSanitizer can
    // keep the writer from finishing one that soon), 20 s at most.
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::milliseconds(1500),
               limit = began + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end ||
           (sink->readerWait().lastWaitEnded == 0 && std::chrono::steady_clock::now() < limit)) {
        for (int i = 0; i < 1000; ++i) {
            const Nanos now = clock();
            const Nanos held = sink->readerWait().heldUntil(now);
            if (held < last) ++backwards;
            last = std::max(last, held);
            ++readings;
        }
    }
    done = true;
    sink->stopWithin(0);
    writer.join();
    reader.join();
    EXPECT_EQ(backwards, 0u) << "of " << readings << " readings";
    EXPECT_GT(sink->readerWait().totalWaited, 0u);
    EXPECT_NE(sink->readerWait().lastWaitEnded, 0u);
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
