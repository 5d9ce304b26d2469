#pragma once
// Generated test signals and measurements of tones, for the converter's quality tests and
// for black-box tests that read the helper's PCM stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/AudioHardware.h"

namespace kelvora::test {

// amplitude * sin(2 pi frequency t + phase), `frames` samples at `rate`, starting at frame
// `offset` (so that consecutive pieces join without a seam).
std::vector<double> sine(double frequency, double amplitude, double rate, std::size_t frames,
                         std::size_t offset = 0, double phase = 0);

enum class SampleType { float32, float64, int16, int32 };

// The stream description of packed native-endian PCM of this kind.
AudioStreamBasicDescription pcmDescription(SampleType type, double rate, std::uint32_t channels,
                                           bool interleaved);

// Channel signals (values in [-1, 1], all of one length) encoded as the sample bytes of the
// buffers a device would deliver: one buffer when interleaved, one per channel when planar.
// Integers are scaled by 2^15 or 2^31, rounded and clipped.
class EncodedAudio {
  public:
    EncodedAudio(const std::vector<std::vector<double>>& channels, SampleType type,
                 bool interleaved);

    // A buffer list over the encoded bytes, `leading` foreign buffers first (mono, 64 bytes
    // each, so the tap's buffers are not the first ones). Valid while this object lives.
    const AudioBufferList* list(std::uint32_t leading = 0);
    std::size_t frames() const { return frames_; }
    std::vector<std::vector<std::uint8_t>>& buffers() { return bytes_; }

  private:
    std::size_t frames_ = 0;
    std::uint32_t channels_ = 0;
    bool interleaved_ = true;
    std::vector<std::vector<std::uint8_t>> bytes_;
    std::vector<std::uint8_t> foreign_;
    AudioBufferListStorage storage_;
};

// Amplitude and phase of the best-fitting sine of a known frequency (least squares, with a
// constant term), and what is left after removing it.
struct ToneFit {
    double amplitude = 0;
    double residualRms = 0;
};
ToneFit fitTone(std::span<const double> samples, double rate, double frequency);

// The frequency of the strongest tone: Hann-windowed spectrum peak, refined by fitting.
double dominantFrequency(std::span<const double> samples, double rate);

double rms(std::span<const double> samples);
double decibels(double ratio);  // 20 log10, -inf for 0

// 16-bit samples as values in [-1, 1).
std::vector<double> toUnit(std::span<const std::int16_t> samples);

// A length-prefixed PCM stream as the helper writes it on standard output.
struct PCMStream {
    std::vector<std::uint32_t> chunkBytes;  // payload length of every chunk, in order
    std::vector<std::int16_t> samples;      // all payloads joined
    bool wellFormed = true;                 // every length even and >= 2, no partial chunk
};
PCMStream parsePCMStream(std::string_view bytes);

}  // namespace kelvora::test
