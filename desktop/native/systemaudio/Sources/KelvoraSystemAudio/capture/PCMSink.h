#pragma once
// The PCM stream on standard output: length-prefixed chunks (payload length as unsigned
// 32-bit little-endian, then the payload of signed 16-bit little-endian mono samples at
// 16 kHz). An empty payload is never written.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kelvora {

class PCMOutput {
  public:
    virtual ~PCMOutput() = default;
    // One chunk of these samples; nothing for an empty span.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // `frames` zero samples in chunks of at most 16000 frames; nothing for 0 or less.
    virtual void writeSilence(std::int64_t frames) = 0;
};

class PCMSink final : public PCMOutput {
  public:
    static constexpr std::int64_t MAX_SILENCE_CHUNK_FRAMES = 16000;

    // Writes to `fd` (1 in the product); the descriptor is not owned.
    explicit PCMSink(int fd);

    // One write(2) per chunk, made under the sink's lock; a failed write is dropped (no
    // retry, no report) and the next call writes again.
    void write(std::span<const std::int16_t> samples) override;
    void writeSilence(std::int64_t frames) override;

  private:
    const int fd_;
    std::mutex lock_;
    // Both guarded by lock_; sized at construction so that the audio path allocates nothing
    // for callbacks of usual size.
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> silence_;  // header room, then zeros that are never written
};

}  // namespace kelvora
