// The audio path against its goals: 48 kHz and 44.1 kHz stereo float32 in 480-frame
// callbacks, interleaved and planar, converted to 16 kHz mono s16le. Side by side: a plain
// memcpy of the callbacks, the raw resampling libraries on the mixed-down signal, our
// AudioConverter, and Pipeline::process writing to a pipe that another thread drains.
//
// Per row: times real time, nanoseconds per callback (median, 99th percentile), the
// converter's delay in output frames (mean, worst), the worst alias level for full-scale
// tones from 8.3 kHz to just below half the input rate, and heap allocations per callback
// after creation (counted here, by replacing the allocator's entry points).
//
// After the Google Benchmark output, a markdown table of all rows is printed.

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "AllocationCounter.h"
#include "capture/AudioConverter.h"
#include "capture/Pipeline.h"

namespace kelvora {
namespace {

constexpr std::size_t kCallbackFrames = 480;
constexpr std::size_t kCallbacks = 1000;  // the prepared signal, cycled through
constexpr double kOutputRate = 16000;

// ---- the signal ----------------------------------------------------------------------------

// Ten seconds of stereo programme-like material: a few tones and some noise, below full scale.
struct Signal {
    double rate;
    std::vector<float> left, right, mono;         // mono: the two mixed down, as the converter does
    std::vector<std::vector<float>> interleaved;  // one per callback
    std::vector<std::vector<float>> planarL, planarR;  // one per callback

    explicit Signal(double sampleRate) : rate(sampleRate) {
        const std::size_t n = kCallbackFrames * kCallbacks;
        left.resize(n);
        right.resize(n);
        mono.resize(n);
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
            left[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                         0.1 * std::sin(2 * std::numbers::pi * 3150 * t) + noise);
            right[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t) +
                                          0.1 * std::sin(2 * std::numbers::pi * 5210 * t) - noise);
            mono[i] = (left[i] + right[i]) * 0.5f;
        }
        for (std::size_t c = 0; c < kCallbacks; ++c) {
            std::vector<float> il(2 * kCallbackFrames), l(kCallbackFrames), r(kCallbackFrames);
            for (std::size_t f = 0; f < kCallbackFrames; ++f) {
                il[2 * f] = l[f] = left[c * kCallbackFrames + f];
                il[2 * f + 1] = r[f] = right[c * kCallbackFrames + f];
            }
            interleaved.push_back(std::move(il));
            planarL.push_back(std::move(l));
            planarR.push_back(std::move(r));
        }
    }
};

const Signal& signalAt(double rate) {
    static std::map<double, std::unique_ptr<Signal>> signals;
    auto& s = signals[rate];
    if (!s) s = std::make_unique<Signal>(rate);
    return *s;
}

// ---- what each row measures ----------------------------------------------------------------

struct Row {
    std::string name;
    double rate = 0;
    std::string layout;
    double timesRealTime = 0;
    double medianNs = 0;
    double p99Ns = 0;
    double meanNs = 0;
    bool hasDelay = false;
    double delayMean = 0, delayWorst = 0;
    bool hasAlias = false;
    double worstAliasDbfs = 0;
    double worstAliasAt = 0;
    double allocationsPerCallback = 0;
    std::uint64_t iterations = 0;
};
// Every run of every row; the table shows, per row, the fastest of its longest runs (on a
// busy machine the fastest run is the one least disturbed by others).
std::vector<Row> gRuns;

// One way of handling callbacks: `run(i)` handles callback i (of the prepared signal) and
// returns nothing; `delay()` tells the delay in output frames after it.
struct Subject {
    std::function<void(std::size_t)> run;
    std::function<double()> delay;  // empty: no delay to report
};

// Feeds full-scale stereo tones above the output band through a fresh subject of the same
// kind and returns the worst output level in dBFS (a full-scale sine being 0 dBFS) with the
// tone that gave it. `convert` gets the left/right samples of one callback and returns the
// output as values in [-1, 1).
using ToneConverter =
    std::function<std::vector<double>(const std::vector<float>&, const std::vector<float>&)>;
std::pair<double, double> worstAlias(const std::string& key, double rate,
                                     const std::function<ToneConverter()>& make) {
    // Google Benchmark calls each function several times; the tones are measured once.
    static std::map<std::string, std::pair<double, double>> measured;
    if (const auto found = measured.find(key); found != measured.end()) return found->second;
    double worst = -1e9, at = 0;
    std::vector<double> tones;
    for (double f = 8300; f < rate / 2 - 100; f += 100)
        tones.push_back(f);
    tones.push_back(rate / 2 - 20);
    for (const double f : tones) {
        ToneConverter convert = make();
        std::vector<double> out;
        const std::size_t callbacks = static_cast<std::size_t>(rate * 0.6) / kCallbackFrames;
        std::vector<float> l(kCallbackFrames);
        for (std::size_t c = 0; c < callbacks; ++c) {
            for (std::size_t i = 0; i < kCallbackFrames; ++i) {
                const double t = static_cast<double>(c * kCallbackFrames + i) / rate;
                l[i] = static_cast<float>(std::sin(2 * std::numbers::pi * f * t));
            }
            const auto piece = convert(l, l);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        // Skip the first 100 ms: the filters fill.
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t i = 1600; i < out.size(); ++i, ++n)
            sum += out[i] * out[i];
        const double rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
        const double dbfs = rms > 0 ? 20 * std::log10(rms / std::sqrt(0.5)) : -200;
        if (dbfs > worst) {
            worst = dbfs;
            at = f;
        }
    }
    measured[key] = {worst, at};
    return {worst, at};
}

void measure(benchmark::State& state, Row row, Subject subject) {
    std::vector<double> ns;
    ns.reserve(1 << 22);
    double delaySum = 0, delayWorst = 0;
    std::uint64_t allocations = 0, callbacks = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t index = i++ % kCallbacks;
        std::chrono::steady_clock::time_point t0, t1;
        {
            const test::CountAllocations counting;
            t0 = std::chrono::steady_clock::now();
            subject.run(index);
            t1 = std::chrono::steady_clock::now();
            allocations += counting.count();
        }
        const double elapsed = std::chrono::duration<double, std::nano>(t1 - t0).count();
        state.SetIterationTime(elapsed / 1e9);
        ns.push_back(elapsed);
        ++callbacks;
        if (subject.delay) {
            const double d = subject.delay();
            delaySum += d;
            delayWorst = std::max(delayWorst, d);
        }
    }
    std::sort(ns.begin(), ns.end());
    double total = 0;
    for (const double v : ns)
        total += v;
    row.meanNs = total / static_cast<double>(ns.size());
    row.medianNs = ns[ns.size() / 2];
    row.p99Ns = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    row.timesRealTime = (static_cast<double>(kCallbackFrames) / row.rate * 1e9) / row.meanNs;
    row.allocationsPerCallback = static_cast<double>(allocations) / static_cast<double>(callbacks);
    if (subject.delay) {
        row.hasDelay = true;
        row.delayMean = delaySum / static_cast<double>(callbacks);
        row.delayWorst = delayWorst;
    }
    state.counters["xRealTime"] = row.timesRealTime;
    state.counters["median_ns"] = row.medianNs;
    state.counters["p99_ns"] = row.p99Ns;
    state.counters["allocs_per_cb"] = row.allocationsPerCallback;
    if (row.hasDelay) {
        state.counters["delay_mean"] = row.delayMean;
        state.counters["delay_worst"] = row.delayWorst;
    }
    if (row.hasAlias) state.counters["alias_dBFS"] = row.worstAliasDbfs;
    row.iterations = callbacks;
    gRuns.push_back(row);
}

std::vector<Row> bestRuns() {
    std::vector<Row> best;
    for (const Row& run : gRuns) {
        auto same = [&](const Row& r) {
            return r.name == run.name && r.rate == run.rate && r.layout == run.layout;
        };
        std::uint64_t longest = 0;
        for (const Row& r : gRuns)
            if (same(r)) longest = std::max(longest, r.iterations);
        if (run.iterations < longest) continue;
        auto found = std::find_if(best.begin(), best.end(), same);
        if (found == best.end())
            best.push_back(run);
        else if (run.meanNs < found->meanNs)
            *found = run;
    }
    return best;
}

std::string layoutName(bool interleaved) {
    return interleaved ? "interleaved" : "planar";
}

// ---- rows ----------------------------------------------------------------------------------

void BM_Memcpy(benchmark::State& state, double rate, bool interleaved) {
    const Signal& s = signalAt(rate);
    std::vector<float> target(2 * kCallbackFrames);
    Subject subject;
    subject.run = [&](std::size_t i) {
        if (interleaved) {
            std::memcpy(target.data(), s.interleaved[i].data(), 2 * kCallbackFrames * 4);
        } else {
            std::memcpy(target.data(), s.planarL[i].data(), kCallbackFrames * 4);
            std::memcpy(target.data() + kCallbackFrames, s.planarR[i].data(), kCallbackFrames * 4);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    };
    measure(state, Row{"memcpy", rate, layoutName(interleaved)}, subject);
}

// log2LargestDft 0: the library's default (2^17); AudioConverter uses 10.
soxr_t makeSoxr(double rate, unsigned log2LargestDft) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (log2LargestDft != 0) runtime.log2_large_dft_size = log2LargestDft;
    return soxr_create(rate, kOutputRate, 1, &error, &io, &quality, &runtime);
}

// The library alone: soxr HQ resampling the mixed-down mono signal, float in and out.
void BM_RawSoxr(benchmark::State& state, double rate, unsigned log2LargestDft) {
    const Signal& s = signalAt(rate);
    soxr_t soxr = makeSoxr(rate, log2LargestDft);
    std::vector<float> out(4096);
    double in = 0, given = 0;
    // Its internal buffers grow during the first callbacks; let them before counting.
    for (std::size_t i = 0; i < 200; ++i) {
        std::size_t used = 0, done = 0;
        soxr_process(soxr, s.mono.data() + i * kCallbackFrames, kCallbackFrames, &used, out.data(),
                     out.size(), &done);
        in += static_cast<double>(used);
        given += static_cast<double>(done);
    }
    Subject subject;
    subject.run = [&](std::size_t i) {
        std::size_t used = 0, done = 0;
        soxr_process(soxr, s.mono.data() + i * kCallbackFrames, kCallbackFrames, &used, out.data(),
                     out.size(), &done);
        in += static_cast<double>(used);
        given += static_cast<double>(done);
    };
    subject.delay = [&] { return in * kOutputRate / rate - given; };
    Row row{log2LargestDft == 0 ? "raw soxr HQ, default DFT (mono float)"
                                : "raw soxr HQ, as configured (mono float)",
            rate, "-"};
    const auto alias = worstAlias(row.name + std::to_string(rate), rate, [rate, log2LargestDft] {
        auto owned = std::shared_ptr<std::remove_pointer_t<soxr_t>>(makeSoxr(rate, log2LargestDft),
                                                                    soxr_delete);
        return ToneConverter([owned](const std::vector<float>& l, const std::vector<float>& r) {
            std::vector<float> m(l.size()), o(4096);
            for (std::size_t k = 0; k < l.size(); ++k)
                m[k] = (l[k] + r[k]) * 0.5f;
            std::size_t used = 0, done = 0;
            soxr_process(owned.get(), m.data(), m.size(), &used, o.data(), o.size(), &done);
            return std::vector<double>(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(done));
        });
    });
    row.hasAlias = true;
    row.worstAliasDbfs = alias.first;
    row.worstAliasAt = alias.second;
    measure(state, row, subject);
    soxr_delete(soxr);
}

// For comparison: speexdsp at quality 5 on the same mono signal.
void BM_RawSpeex(benchmark::State& state, double rate) {
    const Signal& s = signalAt(rate);
    int error = 0;
    SpeexResamplerState* speex = speex_resampler_init(
        1, static_cast<spx_uint32_t>(rate), static_cast<spx_uint32_t>(kOutputRate), 5, &error);
    speex_resampler_skip_zeros(speex);
    std::vector<float> out(4096);
    double in = 0, given = 0;
    Subject subject;
    subject.run = [&](std::size_t i) {
        spx_uint32_t used = kCallbackFrames, done = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(speex, 0, s.mono.data() + i * kCallbackFrames, &used,
                                      out.data(), &done);
        in += used;
        given += done;
    };
    subject.delay = [&] { return in * kOutputRate / rate - given; };
    Row row{"raw speexdsp q5 (mono float)", rate, "-"};
    const auto alias = worstAlias(row.name + std::to_string(rate), rate, [rate] {
        int e = 0;
        auto owned = std::shared_ptr<SpeexResamplerState>(
            speex_resampler_init(1, static_cast<spx_uint32_t>(rate),
                                 static_cast<spx_uint32_t>(kOutputRate), 5, &e),
            speex_resampler_destroy);
        speex_resampler_skip_zeros(owned.get());
        return ToneConverter([owned](const std::vector<float>& l, const std::vector<float>& r) {
            std::vector<float> m(l.size()), o(4096);
            for (std::size_t k = 0; k < l.size(); ++k)
                m[k] = (l[k] + r[k]) * 0.5f;
            spx_uint32_t used = static_cast<spx_uint32_t>(m.size()),
                         done = static_cast<spx_uint32_t>(o.size());
            speex_resampler_process_float(owned.get(), 0, m.data(), &used, o.data(), &done);
            return std::vector<double>(o.begin(), o.begin() + done);
        });
    });
    row.hasAlias = true;
    row.worstAliasDbfs = alias.first;
    row.worstAliasAt = alias.second;
    measure(state, row, subject);
    speex_resampler_destroy(speex);
}

const AudioFormat& mono16k() {
    static const AudioFormat f = *AudioFormat::standard(CommonFormat::int16, 16000, 1, true);
    return f;
}

// The callbacks of a signal as PCM buffers in the tap's format.
std::vector<std::unique_ptr<PCMBuffer>> asBuffers(const Signal& s, const AudioFormat& format) {
    std::vector<std::unique_ptr<PCMBuffer>> buffers;
    for (std::size_t c = 0; c < kCallbacks; ++c) {
        auto b = PCMBuffer::make(format, kCallbackFrames);
        b->setFrameLength(kCallbackFrames);
        if (format.isInterleaved()) {
            std::memcpy(b->data(0), s.interleaved[c].data(), 2 * kCallbackFrames * 4);
        } else {
            std::memcpy(b->data(0), s.planarL[c].data(), kCallbackFrames * 4);
            std::memcpy(b->data(1), s.planarR[c].data(), kCallbackFrames * 4);
        }
        buffers.push_back(std::move(b));
    }
    return buffers;
}

std::vector<double> convertOnce(AudioConverter& converter, const PCMBuffer& in, PCMBuffer& out) {
    bool given = false;
    converter.convert(out, [&](InputStatus& status) -> const PCMBuffer* {
        status = given ? InputStatus::noDataNow : InputStatus::haveData;
        const PCMBuffer* b = given ? nullptr : &in;
        given = true;
        return b;
    });
    std::vector<double> v(out.frameLength());
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = out.int16ChannelData()[k] / 32768.0;
    return v;
}

void BM_Converter(benchmark::State& state, double rate, bool interleaved) {
    const Signal& s = signalAt(rate);
    const AudioFormat format = *AudioFormat::standard(CommonFormat::float32, rate, 2, interleaved);
    auto converter = makeAudioConverter(format, mono16k());
    auto buffers = asBuffers(s, format);
    auto out = PCMBuffer::make(mono16k(), 4096);
    Subject subject;
    subject.run = [&](std::size_t i) {
        bool given = false;
        const PCMBuffer* in = buffers[i].get();
        converter->convert(*out, [&](InputStatus& status) -> const PCMBuffer* {
            status = given ? InputStatus::noDataNow : InputStatus::haveData;
            const PCMBuffer* b = given ? nullptr : in;
            given = true;
            return b;
        });
    };
    subject.delay = [&] { return converter->delayFrames(); };
    Row row{"AudioConverter", rate, layoutName(interleaved)};
    const auto alias = worstAlias(row.name + format.description(), rate, [format] {
        auto c = std::shared_ptr<AudioConverter>(makeAudioConverter(format, mono16k()));
        auto in = std::shared_ptr<PCMBuffer>(PCMBuffer::make(format, kCallbackFrames));
        auto o = std::shared_ptr<PCMBuffer>(PCMBuffer::make(mono16k(), 4096));
        return ToneConverter(
            [c, in, o, format](const std::vector<float>& l, const std::vector<float>& r) {
                in->setFrameLength(kCallbackFrames);
                auto* a = static_cast<float*>(in->data(0));
                if (format.isInterleaved()) {
                    for (std::size_t k = 0; k < l.size(); ++k) {
                        a[2 * k] = l[k];
                        a[2 * k + 1] = r[k];
                    }
                } else {
                    std::memcpy(a, l.data(), l.size() * 4);
                    std::memcpy(in->data(1), r.data(), r.size() * 4);
                }
                return convertOnce(*c, *in, *o);
            });
    });
    row.hasAlias = true;
    row.worstAliasDbfs = alias.first;
    row.worstAliasAt = alias.second;
    measure(state, row, subject);
}

// A pipe whose reader thread drains everything written to it.
class DrainedPipe {
  public:
    DrainedPipe() {
        if (::pipe(fds_) != 0) std::abort();
        reader_ = std::thread([this] {
            std::vector<char> buf(1 << 16);
            while (::read(fds_[0], buf.data(), buf.size()) > 0) {
            }
        });
    }
    ~DrainedPipe() {
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }
    int fd() const { return fds_[1]; }

  private:
    int fds_[2];
    std::thread reader_;
};

// Takes the chunks and does nothing with them: the pipeline's own cost without the write.
class DiscardingOutput final : public PCMOutput {
  public:
    void write(std::span<const std::int16_t> samples) override {
        benchmark::DoNotOptimize(samples.data());
    }
    void writeSilence(std::int64_t) override {}
};

void BM_Pipeline(benchmark::State& state, double rate, bool interleaved, bool discard) {
    const Signal& s = signalAt(rate);
    const AudioFormat format = *AudioFormat::standard(CommonFormat::float32, rate, 2, interleaved);
    DrainedPipe pipe;
    PCMSink pipeSink(pipe.fd());
    DiscardingOutput discarding;
    PCMOutput& sink = discard ? static_cast<PCMOutput&>(discarding) : pipeSink;
    IOStats stats;
    auto timeline = std::make_shared<Timeline>();
    // The clock advances by each callback's duration, as the device's would.
    Nanos now = 1000 * NANOS_PER_SECOND;
    const Nanos step = bufferDurationNanos(kCallbackFrames, rate);
    Pipeline pipeline(
        format, mono16k(), 0, interleaved ? 1 : 2, timeline, {rate}, [&now] { return now; },
        [](const RateVerdict&) {}, {}, [](std::int64_t, std::optional<TapLayout>) {});
    std::vector<AudioBufferListStorage> lists;
    for (std::size_t c = 0; c < kCallbacks; ++c) {
        AudioBufferListStorage list(interleaved ? 1 : 2);
        if (interleaved) {
            list[0] = AudioBuffer{2, 2 * kCallbackFrames * 4,
                                  const_cast<float*>(s.interleaved[c].data())};
        } else {
            list[0] = AudioBuffer{1, kCallbackFrames * 4, const_cast<float*>(s.planarL[c].data())};
            list[1] = AudioBuffer{1, kCallbackFrames * 4, const_cast<float*>(s.planarR[c].data())};
        }
        lists.push_back(std::move(list));
    }
    Subject subject;
    subject.run = [&](std::size_t i) {
        pipeline.process(lists[i].list(), sink, stats);
        now += step;
    };
    subject.delay = [&] { return pipeline.currentConverter().delayFrames(); };
    Row row{discard ? "Pipeline::process, output discarded" : "Pipeline::process", rate,
            layoutName(interleaved)};
    // The alias of the pipeline's output is that of its converter; measured there.
    measure(state, row, subject);
    const IOStats::State counted = stats.state();
    if (counted.interval.convertErrors != 0 || counted.interval.droppedFrames != 0 ||
        counted.interval.paddedFrames != 0)
        state.SkipWithError("the pipeline did not run in step with its clock");
}

void registerAll() {
    for (const double rate : {48000.0, 44100.0}) {
        const std::string r = std::to_string(static_cast<int>(rate));
        benchmark::RegisterBenchmark(("raw_soxr/" + r).c_str(), BM_RawSoxr, rate, 10u)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("raw_soxr_default_dft/" + r).c_str(), BM_RawSoxr, rate, 0u)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("raw_speexdsp/" + r).c_str(), BM_RawSpeex, rate)
            ->UseManualTime();
        for (const bool interleaved : {true, false}) {
            const std::string name = r + "/" + layoutName(interleaved);
            benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_Memcpy, rate, interleaved)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("converter/" + name).c_str(), BM_Converter, rate,
                                         interleaved)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("pipeline/" + name).c_str(), BM_Pipeline, rate,
                                         interleaved, false)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("pipeline_discarding/" + name).c_str(), BM_Pipeline, rate,
                                         interleaved, true)
                ->UseManualTime();
        }
    }
}

void printTable() {
    std::printf(
        "\n| rate | layout | row | x real time | ns/callback median | p99 | delay mean | delay "
        "worst | worst alias dBFS (tone) | allocs/callback |\n|---|---|---|---|---|---|---|---|"
        "---|---|\n");
    // Sorted by rate (48000 first), then the order the rows were registered in.
    std::vector<Row> rows = bestRuns();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.rate > b.rate; });
    std::map<double, const Row*> raw;
    std::map<std::pair<double, std::string>, const Row*> converters;
    for (const Row& r : rows) {
        if (r.name.rfind("raw soxr HQ, as configured", 0) == 0) raw[r.rate] = &r;
        if (r.name == "AudioConverter") converters[{r.rate, r.layout}] = &r;
    }
    for (Row& r : rows) {
        // The pipeline's only transformation is its converter: its alias is the converter's.
        if (r.name.rfind("Pipeline::process", 0) == 0) {
            const auto c = converters.find({r.rate, r.layout});
            if (c != converters.end()) {
                r.hasAlias = true;
                r.worstAliasDbfs = c->second->worstAliasDbfs;
                r.worstAliasAt = c->second->worstAliasAt;
            }
        }
    }
    for (const Row& r : rows) {
        char delay[64] = "-", worst[64] = "-", alias[64] = "-";
        if (r.hasDelay) {
            std::snprintf(delay, sizeof delay, "%.0f (%.1f ms)", r.delayMean, r.delayMean / 16.0);
            std::snprintf(worst, sizeof worst, "%.0f (%.1f ms)", r.delayWorst, r.delayWorst / 16.0);
        }
        if (r.hasAlias) {
            if (r.worstAliasDbfs <= -200)
                std::snprintf(alias, sizeof alias, "all zero");
            else
                std::snprintf(alias, sizeof alias, "%.1f (%.0f Hz)", r.worstAliasDbfs,
                              r.worstAliasAt);
        }
        std::printf("| %.0f | %s | %s | %.0f | %.0f | %.0f | %s | %s | %s | %.3f |\n", r.rate,
                    r.layout.c_str(), r.name.c_str(), r.timesRealTime, r.medianNs, r.p99Ns, delay,
                    worst, alias, r.allocationsPerCallback);
    }
    std::printf("\nOverhead over the raw soxr resampling as configured (time per callback):\n");
    for (const Row& r : rows) {
        if (r.name.rfind("Pipeline::process", 0) != 0 && r.name != "AudioConverter") continue;
        const auto found = raw.find(r.rate);
        if (found == raw.end()) continue;
        const Row& base = *found->second;
        std::printf("  %-37s %.0f Hz %-11s mean %+4.0f %%, median %+4.0f %%\n", r.name.c_str(),
                    r.rate, r.layout.c_str(), 100.0 * (r.meanNs - base.meanNs) / base.meanNs,
                    100.0 * (r.medianNs - base.medianNs) / base.medianNs);
    }
}

}  // namespace
}  // namespace kelvora

int main(int argc, char** argv) {
    kelvora::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kelvora::printTable();
    return 0;
}
