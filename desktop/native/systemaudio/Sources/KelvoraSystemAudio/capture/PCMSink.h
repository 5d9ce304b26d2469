#pragma once
// The PCM stream on standard output: length-prefixed chunks (payload length as unsigned
// 32-bit little-endian, then the payload of signed 16-bit little-endian mono samples at
// 16 kHz). An empty payload is never written.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Dispatch.h"

namespace kelvora {

class PCMOutput {
  public:
    // How long writes have waited for the reader of the stream, in the writer's clock.
    struct ReaderWait {
        Nanos waitingSince = 0;   // a write is waiting now, since then; 0: none is
        Nanos lastWaitEnded = 0;  // when the last wait ended; 0: never waited
        Nanos totalWaited = 0;    // all finished waits together
    };

    virtual ~PCMOutput() = default;
    // One chunk of these samples; nothing for an empty span.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // `frames` zero samples in chunks of at most 16000 frames; nothing for 0 or less.
    virtual void writeSilence(std::int64_t frames) = 0;

    // The process is about to end: a chunk that cannot be written whole within `grace` is
    // given up, and nothing is written after it. An output that never waits ignores this.
    virtual void stopWithin(Nanos grace) { (void)grace; }
    virtual ReaderWait readerWait() const { return {}; }
};

class PCMSink final : public PCMOutput {
  public:
    static constexpr std::int64_t MAX_SILENCE_CHUNK_FRAMES = 16000;
    using Clock = std::function<Nanos()>;

    // Writes to `fd` (1 in the product); the descriptor is not owned. `clock` stamps the
    // reader waits (the capture's monotonic clock).
    explicit PCMSink(int fd, Clock clock = {});
    ~PCMSink() override;
    PCMSink(const PCMSink&) = delete;
    PCMSink& operator=(const PCMSink&) = delete;

    // Each chunk is written whole under the sink's lock, however the descriptor takes it:
    // a short write continues with the rest, a full pipe (blocking or not) is waited for.
    // A descriptor that fails (the reader has gone) drops the chunk, and the next call
    // writes again.
    void write(std::span<const std::int16_t> samples) override;
    void writeSilence(std::int64_t frames) override;

    void stopWithin(Nanos grace) override;
    ReaderWait readerWait() const override;

  private:
    void send(const std::uint8_t* data, std::size_t size);
    // Waits until `fd_` takes more bytes; false when the stop deadline passed first.
    bool waitWritable();

    const int fd_;
    Clock clock_;
    // A pipe or socket drained by a reader: written in pieces the kernel takes without
    // blocking, so that a stop never waits on a reader that does not come back.
    const bool drained_;
    int wake_[2] = {-1, -1};              // written once by stopWithin to end a wait at once
    std::atomic<Nanos> stopDeadline_{0};  // uptime nanoseconds; 0: no stop requested
    std::atomic<bool> cut_{false};        // a chunk was left unfinished: the stream is over

    std::atomic<Nanos> waitingSince_{0};
    std::atomic<Nanos> lastWaitEnded_{0};
    std::atomic<Nanos> totalWaited_{0};

    std::mutex lock_;
    // Both guarded by lock_; sized at construction so that the audio path allocates nothing
    // for callbacks of usual size.
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> silence_;  // header room, then zeros that are never written
};

}  // namespace kelvora
