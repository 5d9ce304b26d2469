#include "capture/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "capture/AudioRate.h"

namespace kelvora {

namespace {

// Input frames mixed down and handed to the resampler at a time, and the most output frames
// taken from it at a time: fixed, so the converter's scratch never grows with the callback.
constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kOutBlockFrames = 2048;
// Zeros pushed through at creation so that the resampler's internal buffers reach their
// working size before the audio path uses it (it allocates while they grow).
constexpr std::size_t kWarmUpBlocks = 16;
// The resampler's largest DFT: 2^10 instead of its default 2^17 halves its delay (worst
// about 15 ms instead of about 39 ms at 44.1 kHz) and evens out its bursts of output, for
// about half its speed, which stays far above what the audio path needs (bench/).
constexpr unsigned kLog2LargestDft = 10;
// Headroom kept in the mixed signal; anything beyond would clip at 16 bits anyway, and a
// bounded value cannot overflow the filter into infinities.
constexpr float kMixLimit = 8.0f;

template <class T>
float sampleValue(T v);
template <>
float sampleValue<float>(float v) {
    return v;
}
template <>
float sampleValue<double>(double v) {
    return static_cast<float>(v);
}
template <>
float sampleValue<std::int16_t>(std::int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <>
float sampleValue<std::int32_t>(std::int32_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}

// A NaN or infinity from the device would poison the filter state for good; it becomes 0,
// and anything else is bounded. Written without branches so that it becomes vector code.
inline float bounded(float v) {
    v = v == v ? v : 0.0f;
    v = v < -kMixLimit ? -kMixLimit : v;
    return v > kMixLimit ? kMixLimit : v;
}

// Rounds half away from zero and clips to 16 bits (the bounds applied after the rounding
// give the same result and let the compiler make vector code of it).
inline std::int16_t toInt16(float v) {
    float s = v * 32768.0f + std::copysign(0.5f, v);
    s = s < -32768.0f ? -32768.0f : s;
    s = s > 32767.0f ? 32767.0f : s;
    return static_cast<std::int16_t>(static_cast<int>(s));
}

// Loops run in groups of this many with a fixed inner count, which the compiler turns into
// vector code; the rest is done one by one.
constexpr std::size_t kLanes = 8;

class ResamplingConverter final : public AudioConverter {
  public:
    static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~ResamplingConverter() override {
        if (soxr_ != nullptr) soxr_delete(soxr_);
    }
    ResamplingConverter(const ResamplingConverter&) = delete;
    ResamplingConverter& operator=(const ResamplingConverter&) = delete;

    const AudioFormat& inputFormat() const override { return from_; }
    const AudioFormat& outputFormat() const override { return to_; }
    ConvertResult convert(PCMBuffer& output, InputBlock input) override;
    double delayFrames() const override { return taken_ * ratio_ - given_; }

  private:
    ResamplingConverter(const AudioFormat& from, const AudioFormat& to)
        : from_(from), to_(to), ratio_(to.sampleRate() / from.sampleRate()) {}

    bool warmUp();
    void mixDown(const PCMBuffer& in, std::size_t first, std::size_t frames, float* out) const;
    template <class T>
    void mixDownAs(const PCMBuffer& in, std::size_t first, std::size_t frames,
                   float* __restrict out) const;
    // Resamples up to `frames` mono samples into the output; returns how many it took.
    std::size_t feed(const float* samples, std::size_t frames);
    // Adds mixed input to what waits for the next conversion; false without memory for it.
    bool keep(const float* samples, std::size_t frames);
    void put(const float* samples, std::size_t frames);

    AudioFormat from_;
    AudioFormat to_;
    double ratio_;
    soxr_t soxr_ = nullptr;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    // Mixed input the output had no room for; taken first at the next conversion.
    std::vector<float> pending_;
    // The last conversion filled its output, so the resampler may hold finished frames.
    bool outputWaiting_ = false;
    // Output frames still owed to the warm-up zeros, dropped before the first real ones.
    std::size_t skip_ = 0;
    double taken_ = 0;
    double given_ = 0;

    // The output of the conversion in progress.
    std::int16_t* out_ = nullptr;
    std::size_t outCapacity_ = 0;
    std::size_t produced_ = 0;
};

std::unique_ptr<AudioConverter> ResamplingConverter::make(const AudioFormat& from,
                                                          const AudioFormat& to) {
    if (to.commonFormat() != CommonFormat::int16 || to.channelCount() != 1) return nullptr;
    if (!usableSampleRate(from.sampleRate()) || !usableSampleRate(to.sampleRate())) return nullptr;
    try {
        std::unique_ptr<ResamplingConverter> c(new ResamplingConverter(from, to));
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        runtime.log2_large_dft_size = kLog2LargestDft;
        c->soxr_ =
            soxr_create(from.sampleRate(), to.sampleRate(), 1, &error, &io, &quality, &runtime);
        if (c->soxr_ == nullptr || error != nullptr) return nullptr;
        c->mono_.resize(kBlockFrames);
        c->resampled_.resize(kOutBlockFrames);
        c->pending_.reserve(4 * kBlockFrames);
        if (!c->warmUp()) return nullptr;
        return c;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool ResamplingConverter::warmUp() {
    std::fill(mono_.begin(), mono_.end(), 0.0f);
    std::size_t producedByZeros = 0;
    for (std::size_t block = 0; block < kWarmUpBlocks; ++block) {
        std::size_t left = kBlockFrames;
        while (left > 0) {
            std::size_t used = 0, done = 0;
            if (soxr_process(soxr_, mono_.data(), left, &used, resampled_.data(), kOutBlockFrames,
                             &done) != nullptr)
                return false;
            if (used == 0 && done == 0) return false;
            left -= used;
            producedByZeros += done;
        }
    }
    // Whatever the zeros still owe comes out ahead of the real input; dropping it lines the
    // output up with the input as a fresh resampler would.
    const double owed = std::round(static_cast<double>(kWarmUpBlocks * kBlockFrames) * ratio_) -
                        static_cast<double>(producedByZeros);
    skip_ = owed > 0 ? static_cast<std::size_t>(owed) : 0;
    return true;
}

template <class T>
void ResamplingConverter::mixDownAs(const PCMBuffer& in, std::size_t first, std::size_t frames,
                                    float* __restrict out) const {
    const std::size_t channels = from_.channelCount();
    const float scale = 1.0f / static_cast<float>(channels);
    const std::size_t grouped = frames - frames % kLanes;
    if (from_.isInterleaved()) {
        const T* __restrict src = static_cast<const T*>(in.data(0)) + first * channels;
        if (channels == 1) {
            for (std::size_t f = 0; f < frames; ++f)
                out[f] = bounded(sampleValue<T>(src[f]));
        } else if (channels == 2) {
            // The common case: stereo.
            std::size_t f = 0;
            for (; f < grouped; f += kLanes)
                for (std::size_t k = 0; k < kLanes; ++k)
                    out[f + k] = bounded(
                        (sampleValue<T>(src[2 * (f + k)]) + sampleValue<T>(src[2 * (f + k) + 1])) *
                        0.5f);
            for (; f < frames; ++f)
                out[f] =
                    bounded((sampleValue<T>(src[2 * f]) + sampleValue<T>(src[2 * f + 1])) * 0.5f);
        } else {
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += sampleValue<T>(src[f * channels + c]);
                out[f] = bounded(sum * scale);
            }
        }
        return;
    }
    const T* src0 = static_cast<const T*>(in.data(0)) + first;
    for (std::size_t f = 0; f < frames; ++f)
        out[f] = sampleValue<T>(src0[f]);
    for (std::size_t c = 1; c < channels; ++c) {
        const T* __restrict src =
            static_cast<const T*>(in.data(static_cast<std::uint32_t>(c))) + first;
        std::size_t f = 0;
        for (; f < grouped; f += kLanes)
            for (std::size_t k = 0; k < kLanes; ++k)
                out[f + k] += sampleValue<T>(src[f + k]);
        for (; f < frames; ++f)
            out[f] += sampleValue<T>(src[f]);
    }
    std::size_t f = 0;
    for (; f < grouped; f += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k)
            out[f + k] = bounded(out[f + k] * scale);
    for (; f < frames; ++f)
        out[f] = bounded(out[f] * scale);
}

void ResamplingConverter::mixDown(const PCMBuffer& in, std::size_t first, std::size_t frames,
                                  float* out) const {
    switch (from_.commonFormat()) {
        case CommonFormat::float32:
            return mixDownAs<float>(in, first, frames, out);
        case CommonFormat::float64:
            return mixDownAs<double>(in, first, frames, out);
        case CommonFormat::int16:
            return mixDownAs<std::int16_t>(in, first, frames, out);
        case CommonFormat::int32:
            return mixDownAs<std::int32_t>(in, first, frames, out);
    }
}

void ResamplingConverter::put(const float* samples, std::size_t frames) {
    std::size_t i = 0;
    if (skip_ > 0) {
        i = std::min(skip_, frames);
        skip_ -= i;
    }
    std::int16_t* __restrict to = out_ + produced_;
    const float* __restrict from = samples + i;
    const std::size_t n = frames - i;
    const std::size_t grouped = n - n % kLanes;
    std::size_t k = 0;
    for (; k < grouped; k += kLanes)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            to[k + lane] = toInt16(from[k + lane]);
    for (; k < n; ++k)
        to[k] = toInt16(from[k]);
    produced_ += n;
}

std::size_t ResamplingConverter::feed(const float* samples, std::size_t frames) {
    std::size_t taken = 0;
    // With no input this only collects finished output, until there is none.
    do {
        const std::size_t room = outCapacity_ - produced_ + skip_;
        if (room == 0) {
            outputWaiting_ = true;
            break;
        }
        std::size_t used = 0, done = 0;
        if (soxr_process(soxr_, samples + taken, frames - taken, &used, resampled_.data(),
                         std::min(room, kOutBlockFrames), &done) != nullptr)
            break;
        put(resampled_.data(), done);
        taken += used;
        outputWaiting_ = done == room;
        if (used == 0 && done == 0) break;  // no progress: keep the rest for later
    } while (taken < frames || outputWaiting_);
    return taken;
}

bool ResamplingConverter::keep(const float* samples, std::size_t frames) {
    try {
        pending_.insert(pending_.end(), samples, samples + frames);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

ConvertResult ResamplingConverter::convert(PCMBuffer& output, InputBlock input) {
    output.setFrameLength(0);
    if (!(output.format() == to_) || output.int16ChannelData() == nullptr)
        return {ConvertStatus::error, "The output buffer is not in the converter's output format."};
    out_ = output.int16ChannelData();
    outCapacity_ = output.frameCapacity();
    produced_ = 0;

    // Frames the resampler finished but could not hand out last time, then input left over
    // from an earlier conversion, go first.
    if (outputWaiting_) {
        const float none = 0;
        feed(&none, 0);
    }
    if (!pending_.empty()) {
        const std::size_t used = feed(pending_.data(), pending_.size());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }

    ConvertResult result;
    // Input is pulled at least once even when leftovers filled the output, so that a block
    // handing over one buffer per conversion never loses it; then while there is room.
    for (bool firstPull = true; firstPull || produced_ < outCapacity_; firstPull = false) {
        InputStatus status = InputStatus::noDataNow;
        const PCMBuffer* in = input(status);
        if (status != InputStatus::haveData) {
            result.status = status == InputStatus::endOfStream ? ConvertStatus::endOfStream
                                                               : ConvertStatus::inputRanDry;
            break;
        }
        if (in == nullptr || !(in->format() == from_)) {
            result = {ConvertStatus::error,
                      "The input buffer is not in the converter's input format."};
            break;
        }
        const std::size_t frames = in->frameLength();
        if (frames == 0) {
            result.status = ConvertStatus::inputRanDry;  // a block that gives nothing is done
            break;
        }
        taken_ += static_cast<double>(frames);
        for (std::size_t first = 0; first < frames; first += kBlockFrames) {
            const std::size_t n = std::min(kBlockFrames, frames - first);
            mixDown(*in, first, n, mono_.data());
            std::size_t used = 0;
            if (pending_.empty()) used = feed(mono_.data(), n);
            // Order is kept: once something waits, everything after it waits too. Waiting
            // beyond the room reserved at creation only happens with an output buffer too
            // small for the input, never in the steady state.
            if (used < n && !keep(mono_.data() + used, n - used)) {
                result = {ConvertStatus::error, "Out of memory for the converter's input."};
                break;
            }
        }
        if (result.status == ConvertStatus::error) break;
    }
    given_ += static_cast<double>(produced_);
    output.setFrameLength(static_cast<std::uint32_t>(produced_));
    out_ = nullptr;
    return result;
}

}  // namespace

std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to) {
    return ResamplingConverter::make(from, to);
}

}  // namespace kelvora
