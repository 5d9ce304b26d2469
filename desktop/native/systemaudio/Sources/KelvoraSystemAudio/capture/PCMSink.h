#pragma once
// The PCM stream on standard output: length-prefixed chunks (payload length as unsigned
// 32-bit little-endian, then the payload of signed 16-bit little-endian mono samples at
// 16 kHz). An empty payload is never written.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/DescriptorWriter.h"

namespace kelvora {

class PCMOutput {
  public:
    using ReaderWait = kelvora::ReaderWait;

    virtual ~PCMOutput() = default;
    // One chunk of these samples; nothing for an empty span.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // `frames` zero samples in chunks of at most 16000 frames; nothing for 0 or less.
    virtual void writeSilence(std::int64_t frames) = 0;

    // The process is about to end: from now on no chunk begins, and the one in flight (if
    // any) has `grace` to go out whole. An output that never waits ignores this.
    virtual void stopWithin(Nanos grace) { (void)grace; }
    virtual ReaderWait readerWait() const { return {}; }
    // The error (errno) with which the output failed part-way through a chunk, which ended
    // the stream for good; 0 while that has not happened.
    virtual int cutByError() const { return 0; }
};

class PCMSink final : public PCMOutput {
  public:
    static constexpr std::int64_t MAX_SILENCE_CHUNK_FRAMES = 16000;
    // A local socket holds at least this much of the stream, so that a reader that drains it
    // in bursts (an event loop busy for a second) loses nothing: about 8 s of audio. macOS
    // gives a local socket 8 KiB, a quarter of a second.
    static constexpr int MIN_SOCKET_SEND_BUFFER = 256 * 1024;
    using Clock = DescriptorWriter::Clock;

    // Writes to `fd` (1 in the product); the descriptor is not owned. `clock` stamps the
    // reader waits (the capture's monotonic clock).
    explicit PCMSink(int fd, Clock clock = {});
    // With the writing method forced (tests).
    PCMSink(int fd, Clock clock, DescriptorWriter::Method method);
    PCMSink(const PCMSink&) = delete;
    PCMSink& operator=(const PCMSink&) = delete;

    // Each chunk is written whole under the sink's lock, in one system call while the reader
    // keeps up; when the OS refuses part of it the rest waits for room (DescriptorWriter),
    // never inside a system call. A descriptor that fails before a chunk began drops it and
    // the next call writes again; once a chunk has been cut short the sink writes nothing
    // more, since the reader could not find the next chunk's length.
    void write(std::span<const std::int16_t> samples) override;
    void writeSilence(std::int64_t frames) override;

    // A stop never cuts a chunk it could have kept whole: once it is asked for, no chunk
    // begins, so the stream ends with the chunk in flight, which has `grace` to go out whole
    // as the reader makes room. Only a reader that leaves no room for the rest of it within
    // the grace finds that last chunk cut where the process ended.
    void stopWithin(Nanos grace) override {
        writer_.stopWithin(grace, DescriptorWriter::AfterStop::nothingNew);
    }
    ReaderWait readerWait() const override { return writer_.readerWait(); }
    int cutByError() const override { return writer_.cutByError(); }
    DescriptorWriter::Method method() const { return writer_.method(); }

  private:
    DescriptorWriter writer_;

    std::mutex lock_;
    // Both guarded by lock_; sized at construction so that the audio path allocates nothing
    // for callbacks of usual size.
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> silence_;  // header room, then zeros that are never written
};

}  // namespace kelvora
