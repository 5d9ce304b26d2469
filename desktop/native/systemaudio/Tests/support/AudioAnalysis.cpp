#include "support/AudioAnalysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace kelvora::test {

std::vector<double> sine(double frequency, double amplitude, double rate, std::size_t frames,
                         std::size_t offset, double phase) {
    std::vector<double> out(frames);
    const double step = 2 * std::numbers::pi * frequency / rate;
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * std::sin(step * static_cast<double>(offset + i) + phase);
    return out;
}

namespace {

std::uint32_t bytesOf(SampleType type) {
    switch (type) {
        case SampleType::float32:
        case SampleType::int32:
            return 4;
        case SampleType::float64:
            return 8;
        case SampleType::int16:
            return 2;
    }
    return 0;
}

void put(std::uint8_t* at, SampleType type, double v) {
    switch (type) {
        case SampleType::float32: {
            const auto f = static_cast<float>(v);
            std::memcpy(at, &f, 4);
            return;
        }
        case SampleType::float64:
            std::memcpy(at, &v, 8);
            return;
        case SampleType::int16: {
            const auto s =
                static_cast<std::int16_t>(std::clamp(std::round(v * 32768.0), -32768.0, 32767.0));
            std::memcpy(at, &s, 2);
            return;
        }
        case SampleType::int32: {
            const auto s = static_cast<std::int32_t>(
                std::clamp(std::round(v * 2147483648.0), -2147483648.0, 2147483647.0));
            std::memcpy(at, &s, 4);
            return;
        }
    }
}

}  // namespace

AudioStreamBasicDescription pcmDescription(SampleType type, double rate, std::uint32_t channels,
                                           bool interleaved) {
    AudioStreamBasicDescription d;
    d.sampleRate = rate;
    d.formatID = kAudioFormatLinearPCM;
    const bool isFloat = type == SampleType::float32 || type == SampleType::float64;
    d.formatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                    kAudioFormatFlagIsPacked;
    if (std::endian::native == std::endian::big) d.formatFlags |= kAudioFormatFlagIsBigEndian;
    if (!interleaved) d.formatFlags |= kAudioFormatFlagIsNonInterleaved;
    d.bitsPerChannel = 8 * bytesOf(type);
    d.channelsPerFrame = channels;
    d.bytesPerFrame = bytesOf(type) * (interleaved ? channels : 1);
    d.framesPerPacket = 1;
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

EncodedAudio::EncodedAudio(const std::vector<std::vector<double>>& channels, SampleType type,
                           bool interleaved)
    : frames_(channels.empty() ? 0 : channels[0].size()),
      channels_(static_cast<std::uint32_t>(channels.size())),
      interleaved_(interleaved),
      foreign_(64, 0) {
    const std::size_t width = bytesOf(type);
    if (interleaved) {
        bytes_.emplace_back(frames_ * channels_ * width);
        for (std::size_t f = 0; f < frames_; ++f)
            for (std::size_t c = 0; c < channels_; ++c)
                put(bytes_[0].data() + (f * channels_ + c) * width, type, channels[c][f]);
    } else {
        for (std::size_t c = 0; c < channels_; ++c) {
            bytes_.emplace_back(frames_ * width);
            for (std::size_t f = 0; f < frames_; ++f)
                put(bytes_[c].data() + f * width, type, channels[c][f]);
        }
    }
}

const AudioBufferList* EncodedAudio::list(std::uint32_t leading) {
    const auto own = static_cast<std::uint32_t>(bytes_.size());
    storage_ = AudioBufferListStorage(leading + own);
    for (std::uint32_t i = 0; i < leading; ++i)
        storage_[i] = AudioBuffer{1, static_cast<std::uint32_t>(foreign_.size()), foreign_.data()};
    for (std::uint32_t i = 0; i < own; ++i) {
        storage_[leading + i] =
            AudioBuffer{interleaved_ ? channels_ : 1u, static_cast<std::uint32_t>(bytes_[i].size()),
                        bytes_[i].data()};
    }
    return storage_.list();
}

ToneFit fitTone(std::span<const double> x, double rate, double frequency) {
    // Normal equations of x ~ a sin + b cos + c.
    const double w = 2 * std::numbers::pi * frequency / rate;
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(w * static_cast<double>(i));
        const double c = std::cos(w * static_cast<double>(i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        s1 += s;
        c1 += c;
        n += 1;
        xs += x[i] * s;
        xc += x[i] * c;
        x1 += x[i];
    }
    // Solve the 3x3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {xs, xc, x1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3] = {0, 0, 0};
    if (d != 0) {
        for (int k = 0; k < 3; ++k) {
            double mk[3][3];
            std::memcpy(mk, m, sizeof m);
            for (int row = 0; row < 3; ++row)
                mk[row][k] = r[row];
            coef[k] = det(mk) / d;
        }
    }
    ToneFit fit;
    fit.amplitude = std::hypot(coef[0], coef[1]);
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double model = coef[0] * std::sin(w * static_cast<double>(i)) +
                             coef[1] * std::cos(w * static_cast<double>(i)) + coef[2];
        sum += (x[i] - model) * (x[i] - model);
    }
    fit.residualRms = x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
    return fit;
}

namespace {

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t j = 0; j < len / 2; ++j) {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

}  // namespace

double dominantFrequency(std::span<const double> x, double rate) {
    if (x.size() < 4) return 0;
    const std::size_t n = std::bit_ceil(x.size());
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(x.size() - 1));
        a[i] = x[i] * hann;
    }
    fft(a);
    std::size_t peak = 1;
    for (std::size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    const double bin = rate / static_cast<double>(n);
    // Golden-section search of the best-fitting sine within one bin either side of the peak.
    double lo = (static_cast<double>(peak) - 1) * bin, hi = (static_cast<double>(peak) + 1) * bin;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = fitTone(x, rate, c).amplitude, fd = fitTone(x, rate, d).amplitude;
    for (int i = 0; i < 40; ++i) {
        if (fc > fd) {
            hi = d;
            d = c;
            fd = fc;
            c = hi - g * (hi - lo);
            fc = fitTone(x, rate, c).amplitude;
        } else {
            lo = c;
            c = d;
            fc = fd;
            d = lo + g * (hi - lo);
            fd = fitTone(x, rate, d).amplitude;
        }
    }
    return (lo + hi) / 2;
}

double rms(std::span<const double> x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (const double v : x)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double decibels(double ratio) {
    if (ratio <= 0) return -std::numeric_limits<double>::infinity();
    return 20 * std::log10(ratio);
}

std::vector<double> toUnit(std::span<const std::int16_t> samples) {
    std::vector<double> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = samples[i] / 32768.0;
    return out;
}

PCMStream parsePCMStream(std::string_view bytes) {
    PCMStream s;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            s.wellFormed = false;
            break;
        }
        const auto b = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k]));
        };
        const std::uint32_t length = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
        at += 4;
        if (length < 2 || length % 2 != 0 || bytes.size() - at < length) {
            s.wellFormed = false;
            break;
        }
        s.chunkBytes.push_back(length);
        for (std::uint32_t i = 0; i < length; i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[at + i]);
            const auto hi = static_cast<unsigned char>(bytes[at + i + 1]);
            s.samples.push_back(
                static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8)));
        }
        at += length;
    }
    return s;
}

}  // namespace kelvora::test
