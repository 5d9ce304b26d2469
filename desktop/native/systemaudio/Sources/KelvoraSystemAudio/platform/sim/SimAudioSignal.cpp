#include "platform/sim/SimAudioSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>

namespace kelvora {

std::uint32_t bytesPerSample(SimSampleType type) {
    switch (type) {
        case SimSampleType::float32:
            return 4;
        case SimSampleType::float64:
            return 8;
        case SimSampleType::int16:
            return 2;
        case SimSampleType::int32:
            return 4;
    }
    return 4;
}

AudioStreamBasicDescription simStreamFormat(double rate, std::uint32_t channels, SimSampleType type,
                                            bool interleaved) {
    AudioStreamBasicDescription f;
    f.sampleRate = rate;
    f.formatID = kAudioFormatLinearPCM;
    const bool isFloat = type == SimSampleType::float32 || type == SimSampleType::float64;
    f.formatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                    kAudioFormatFlagIsPacked |
                    (interleaved ? 0u : kAudioFormatFlagIsNonInterleaved);
    const std::uint32_t bps = bytesPerSample(type);
    f.bytesPerFrame = interleaved ? bps * channels : bps;
    f.framesPerPacket = 1;
    f.bytesPerPacket = f.bytesPerFrame;
    f.channelsPerFrame = channels;
    f.bitsPerChannel = bps * 8;
    return f;
}

std::optional<SimSampleType> simSampleType(const AudioStreamBasicDescription& f) {
    if (f.formatID != kAudioFormatLinearPCM || f.channelsPerFrame == 0) return std::nullopt;
    if (f.formatFlags & kAudioFormatFlagIsBigEndian) return std::nullopt;
    const std::uint32_t bps = f.bitsPerChannel / 8;
    if (f.bitsPerChannel % 8 != 0 || bps == 0) return std::nullopt;
    const std::uint32_t expectedFrame = isInterleavedFormat(f) ? bps * f.channelsPerFrame : bps;
    if (f.bytesPerFrame != expectedFrame) return std::nullopt;
    if (f.formatFlags & kAudioFormatFlagIsFloat) {
        if (bps == 4) return SimSampleType::float32;
        if (bps == 8) return SimSampleType::float64;
        return std::nullopt;
    }
    if (bps == 2) return SimSampleType::int16;
    if (bps == 4) return SimSampleType::int32;
    return std::nullopt;
}

// ---- WAV -------------------------------------------------------------------------------

namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

SimWav readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const auto bad = [&](const std::string& why) {
        return std::runtime_error(path + " is not a usable WAV file (" + why + ")");
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw bad("no RIFF/WAVE header");
    }
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = le32(chunk + 4);
        const std::size_t avail = bytes.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) throw bad("short fmt chunk");
            tag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (tag == 0xFFFE) {
                if (size < 40) throw bad("short extensible fmt chunk");
                tag = le16(chunk + 8 + 24);  // first two bytes of the sub-format GUID
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = std::min(size, avail);  // a truncated file keeps what it has
        }
        pos += 8 + size + (size & 1);
    }
    if (channels == 0 || rate == 0) throw bad("no fmt chunk");
    if (data == nullptr) throw bad("no data chunk");
    const bool isFloat = tag == 3;
    if (tag != 1 && tag != 3) throw bad("format tag " + std::to_string(tag));
    if ((isFloat && bits != 32 && bits != 64) ||
        (!isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        throw bad(std::to_string(bits) + "-bit samples");
    }
    const std::size_t bps = bits / 8;
    const std::size_t count = dataSize / bps / channels * channels;
    SimWav wav;
    wav.rate = rate;
    wav.channels = channels;
    wav.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * bps;
        double v = 0;
        if (isFloat && bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        } else if (isFloat) {
            std::memcpy(&v, p, 8);
        } else if (bits == 8) {
            v = (static_cast<int>(p[0]) - 128) / 128.0;
        } else if (bits == 16) {
            v = static_cast<std::int16_t>(le16(p)) / 32768.0;
        } else if (bits == 24) {
            const std::int32_t s =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                          (static_cast<std::uint32_t>(p[1]) << 16) |
                                          (static_cast<std::uint32_t>(p[2]) << 24)) >>
                8;
            v = s / 8388608.0;
        } else {
            v = static_cast<std::int32_t>(le32(p)) / 2147483648.0;
        }
        if (!std::isfinite(v)) v = 0;
        wav.samples[i] = static_cast<float>(std::clamp(v, -1.0, 1.0));
    }
    return wav;
}

// ---- rendering ---------------------------------------------------------------------------

void SimSignalRenderer::reset(const SimSignal& signal, double rate) {
    signal_ = signal;
    const double step = rate > 0 ? 2 * std::numbers::pi * signal.frequency / rate : 0;
    cosStep_ = std::cos(step);
    sinStep_ = std::sin(step);
    re_ = 1;
    im_ = 0;
    noise_ = signal.seed == 0 ? 0x9E3779B9u : signal.seed;
    wavFrame_ = 0;
}

namespace {

// Samples are made a chunk of frames at a time, then stored with one loop per sample type.
constexpr std::uint32_t kChunkFrames = 64;
constexpr std::uint32_t kMaxChannels = 64;

template <class T>
inline T convert(double v) {
    v = v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const double scaled = v * static_cast<double>(std::numeric_limits<T>::max());
        return static_cast<T>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    }
}

template <class T>
void store(const double* chunk, std::uint32_t frames, std::uint32_t channels, bool interleaved,
           AudioBuffer* buffers, std::size_t firstFrame) {
    if (interleaved) {
        if (buffers[0].data == nullptr) return;
        auto* dst =
            static_cast<unsigned char*>(buffers[0].data) + firstFrame * channels * sizeof(T);
        for (std::size_t i = 0; i < std::size_t{frames} * channels; ++i) {
            const T x = convert<T>(chunk[i]);
            std::memcpy(dst + i * sizeof(T), &x, sizeof(T));
        }
        return;
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (buffers[c].data == nullptr) continue;
        auto* dst = static_cast<unsigned char*>(buffers[c].data) + firstFrame * sizeof(T);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const T x = convert<T>(chunk[std::size_t{f} * channels + c]);
            std::memcpy(dst + f * sizeof(T), &x, sizeof(T));
        }
    }
}

}  // namespace

void SimSignalRenderer::generate(double* chunk, std::uint32_t frames, std::uint32_t channels) {
    switch (signal_.kind) {
        case SimSignal::Kind::silence:
            std::fill(chunk, chunk + std::size_t{frames} * channels, 0.0);
            return;
        case SimSignal::Kind::sine:
            for (std::uint32_t f = 0; f < frames; ++f) {
                const double v = signal_.level * im_;
                for (std::uint32_t c = 0; c < channels; ++c)
                    chunk[std::size_t{f} * channels + c] = v;
                const double re = re_ * cosStep_ - im_ * sinStep_;
                im_ = re_ * sinStep_ + im_ * cosStep_;
                re_ = re;
            }
            return;
        case SimSignal::Kind::noise:
            for (std::size_t i = 0; i < std::size_t{frames} * channels; ++i) {
                // xorshift32: cheap, and the same seed gives the same noise.
                noise_ ^= noise_ << 13;
                noise_ ^= noise_ >> 17;
                noise_ ^= noise_ << 5;
                chunk[i] = signal_.level * (static_cast<double>(noise_) / 2147483648.0 - 1.0);
            }
            return;
        case SimSignal::Kind::wav: {
            const SimWav* w = signal_.wav.get();
            const std::size_t total = w && w->channels ? w->samples.size() / w->channels : 0;
            for (std::uint32_t f = 0; f < frames; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    chunk[std::size_t{f} * channels + c] =
                        wavFrame_ < total ? w->samples[wavFrame_ * w->channels + c % w->channels]
                                          : 0.0;
                }
                if (total > 0 && ++wavFrame_ >= total && signal_.loop) wavFrame_ = 0;
            }
            return;
        }
    }
}

void SimSignalRenderer::render(std::uint32_t frames, std::uint32_t channels, SimSampleType type,
                               bool interleaved, AudioBuffer* buffers) {
    if (channels == 0 || channels > kMaxChannels) return;
    if (signal_.kind == SimSignal::Kind::silence) {
        // Zero bytes are silence in every sample type.
        const std::size_t bytes =
            std::size_t{frames} * bytesPerSample(type) * (interleaved ? channels : 1);
        for (std::uint32_t b = 0; b < (interleaved ? 1 : channels); ++b) {
            if (buffers[b].data) std::memset(buffers[b].data, 0, bytes);
        }
        return;
    }
    double chunk[kChunkFrames * kMaxChannels];
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(kChunkFrames, frames - done);
        generate(chunk, n, channels);
        switch (type) {
            case SimSampleType::float32:
                store<float>(chunk, n, channels, interleaved, buffers, done);
                break;
            case SimSampleType::float64:
                store<double>(chunk, n, channels, interleaved, buffers, done);
                break;
            case SimSampleType::int16:
                store<std::int16_t>(chunk, n, channels, interleaved, buffers, done);
                break;
            case SimSampleType::int32:
                store<std::int32_t>(chunk, n, channels, interleaved, buffers, done);
                break;
        }
        done += n;
    }
    if (signal_.kind == SimSignal::Kind::sine) {
        // Keep the phasor on the unit circle over hours of rendering.
        const double r = std::hypot(re_, im_);
        if (r > 0) {
            re_ /= r;
            im_ /= r;
        }
    }
}

}  // namespace kelvora
