#pragma once
// What the simulated audio hardware plays: signal sources (silence, a sine, noise, a WAV
// file) and the linear PCM sample formats it renders them into.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"

namespace kelvora {

enum class SimSampleType { float32, float64, int16, int32 };

std::uint32_t bytesPerSample(SimSampleType type);

// A packed, native-endian linear PCM description.
AudioStreamBasicDescription simStreamFormat(double rate, std::uint32_t channels, SimSampleType type,
                                            bool interleaved);

// The sample type of a description, absent when it is not one the simulation renders
// (another format ID, a size that does not match, big-endian samples).
std::optional<SimSampleType> simSampleType(const AudioStreamBasicDescription& format);

inline bool isInterleavedFormat(const AudioStreamBasicDescription& format) {
    return (format.formatFlags & kAudioFormatFlagIsNonInterleaved) == 0 ||
           format.channelsPerFrame <= 1;
}

// A WAV file decoded to interleaved floats in [-1, 1].
struct SimWav {
    double rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;
};

// Reads 8/16/24/32-bit integer or 32/64-bit float WAV files (plain or extensible); throws
// std::runtime_error saying what is wrong.
SimWav readWav(const std::string& path);

struct SimSignal {
    enum class Kind { silence, sine, noise, wav };
    Kind kind = Kind::silence;
    double frequency = 440;  // sine, Hz
    double level = 0.5;      // peak amplitude of sine and noise; 1 is full scale
    std::uint32_t seed = 1;  // noise
    std::shared_ptr<const SimWav> wav;
    bool loop = true;  // wav: start again at the end, else silence after it

    static SimSignal silence() { return {}; }
    static SimSignal sine(double frequency, double level = 0.5) {
        SimSignal s;
        s.kind = Kind::sine;
        s.frequency = frequency;
        s.level = level;
        return s;
    }
    static SimSignal noise(double level, std::uint32_t seed = 1) {
        SimSignal s;
        s.kind = Kind::noise;
        s.level = level;
        s.seed = seed;
        return s;
    }
};

// Plays one signal continuously, callback after callback, at the rate the device clock
// delivers (a WAV file is played sample by sample at that rate, not resampled). Rendering
// allocates nothing.
class SimSignalRenderer {
  public:
    void reset(const SimSignal& signal, double rate);

    // Writes `frames` frames of `channels` channels at byte offset 0 of the buffers: one
    // buffer holding all channels when interleaved, else one buffer per channel. A null
    // `data` pointer skips that buffer.
    void render(std::uint32_t frames, std::uint32_t channels, SimSampleType type, bool interleaved,
                AudioBuffer* buffers);

  private:
    // Interleaved samples of `frames` frames into `chunk`.
    void generate(double* chunk, std::uint32_t frames, std::uint32_t channels);

    SimSignal signal_;
    double cosStep_ = 1, sinStep_ = 0;  // rotation per frame
    double re_ = 1, im_ = 0;            // the sine's phasor
    std::uint32_t noise_ = 1;
    std::size_t wavFrame_ = 0;
};

}  // namespace kelvora
