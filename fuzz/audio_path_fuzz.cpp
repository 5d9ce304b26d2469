// The audio path with hostile input: any stream description, any buffer list (counts, channel
// counts, sizes, empty buffers, NaN and extreme samples), callbacks at any spacing, and
// layout or rate changes between them. The tap's buffers found must lie within the list,
// and the pipeline must neither read outside a buffer nor fail.

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "FuzzInput.h"
#include "capture/AudioFormat.h"
#include "capture/IOStats.h"
#include "capture/PCMSink.h"
#include "capture/Pipeline.h"
#include "capture/TapLayout.h"
#include "capture/Timeline.h"

using namespace kelvora;

namespace {

constexpr std::size_t kMaxListBytes = 256 << 10;

// A buffer list whose every buffer's data is exactly as large as it says (as the
// platform's are), so a read beyond one is a finding.
struct FuzzedList {
    AudioBufferListStorage storage;
    std::vector<std::unique_ptr<std::uint8_t[]>> data;

    explicit FuzzedList(std::uint32_t count) : storage(count), data(count) {}
};

std::unique_ptr<FuzzedList> makeList(fuzz::Input& in, std::uint32_t channels,
                                     std::uint32_t bytesPerFrame) {
    const std::uint32_t count = in.below(in.flag() ? 70 : 4);
    auto list = std::make_unique<FuzzedList>(count);
    std::size_t total = 0;
    const std::uint8_t fill = in.byte();
    for (std::uint32_t i = 0; i < count; ++i) {
        AudioBuffer& b = list->storage[i];
        switch (in.below(4)) {
            case 0:  // anything
                b.numberChannels = in.integral<std::uint32_t>();
                b.dataByteSize = in.below(1 << 16);
                break;
            case 1:  // planar-looking
                b.numberChannels = 1;
                b.dataByteSize = in.below(4096) * (bytesPerFrame / std::max(channels, 1u));
                break;
            default:  // interleaved-looking
                b.numberChannels = channels;
                b.dataByteSize = in.below(4096) * bytesPerFrame;
        }
        if (total + b.dataByteSize > kMaxListBytes) b.dataByteSize = 0;
        total += b.dataByteSize;
        if (b.dataByteSize == 0 && in.flag()) {
            b.data = nullptr;
            continue;
        }
        list->data[i] =
            std::make_unique<std::uint8_t[]>(std::max<std::uint32_t>(b.dataByteSize, 1));
        std::uint8_t* p = list->data[i].get();
        // The sample bytes: a pattern from the input, repeated (NaN, infinities, extremes).
        const std::string head = in.text(64);
        if (head.empty()) {
            std::memset(p, fill, b.dataByteSize);
        } else {
            for (std::uint32_t k = 0; k < b.dataByteSize;
                 k += static_cast<std::uint32_t>(head.size()))
                std::memcpy(p + k, head.data(),
                            std::min<std::size_t>(head.size(), b.dataByteSize - k));
        }
        b.data = p;
    }
    return list;
}

void checkLayout(const AudioBufferList* list, const std::optional<TapLayout>& l,
                 std::int64_t channels, std::int64_t bytesPerSample) {
    if (!l) return;
    FUZZ_CHECK(channels > 0 && bytesPerSample > 0);
    FUZZ_CHECK(l->start >= 0 && l->bufferCount >= 1);
    FUZZ_CHECK(l->start + l->bufferCount <= static_cast<std::int64_t>(list->numberBuffers));
    FUZZ_CHECK(l->interleaved ? l->bufferCount == 1 : l->bufferCount == channels);
    const std::int64_t perBuffer = l->interleaved ? channels : 1;
    for (std::int64_t i = l->start; i < l->start + l->bufferCount; ++i) {
        const AudioBuffer& b = list->buffers[i];
        FUZZ_CHECK(static_cast<std::int64_t>(b.numberChannels) == perBuffer);
        FUZZ_CHECK(b.dataByteSize == list->buffers[l->start].dataByteSize);
        FUZZ_CHECK(static_cast<std::int64_t>(l->frames) * perBuffer * bytesPerSample <=
                   static_cast<std::int64_t>(b.dataByteSize));
    }
}

// Reads every sample it is given, so a sample out of bounds is a finding.
class CheckingOutput final : public PCMOutput {
  public:
    void write(std::span<const std::int16_t> samples) override {
        for (auto s : samples)
            sum_ += s;
        written_ += samples.size();
    }
    void writeSilence(std::int64_t frames) override {
        if (frames > 0) silence_ += static_cast<std::uint64_t>(frames);
    }
    std::int64_t sum_ = 0;
    std::uint64_t written_ = 0, silence_ = 0;
};

AudioStreamBasicDescription description(fuzz::Input& in) {
    AudioStreamBasicDescription d;
    if (in.flag()) {
        static const CommonFormat kinds[] = {CommonFormat::float32, CommonFormat::float64,
                                             CommonFormat::int16, CommonFormat::int32};
        static const double rates[] = {8000, 16000, 22050, 44100, 48000, 96000, 192000, 0};
        double rate = in.pick(rates);
        if (rate == 0) rate = in.number();
        // One read per statement: the order of a call's arguments is the compiler's choice.
        const CommonFormat kind = in.pick(kinds);
        const auto channels = static_cast<std::uint32_t>(in.range(0, 65));
        const bool interleaved = in.flag();
        const auto f = AudioFormat::standard(kind, rate, channels, interleaved);
        if (f) return f->streamDescription();
    }
    d.sampleRate = in.number();
    d.formatID = in.flag() ? kAudioFormatLinearPCM : in.integral<std::uint32_t>();
    d.formatFlags = in.integral<std::uint32_t>();
    d.bytesPerPacket = in.integral<std::uint32_t>();
    d.framesPerPacket = in.integral<std::uint32_t>();
    d.bytesPerFrame = in.integral<std::uint32_t>();
    d.channelsPerFrame = in.integral<std::uint32_t>();
    d.bitsPerChannel = in.integral<std::uint32_t>();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto format = AudioFormat::make(description(in));
    if (format) {
        FUZZ_CHECK(format->channelCount() >= 1 && format->channelCount() <= 64);
        FUZZ_CHECK(std::isfinite(format->sampleRate()) && format->sampleRate() > 0);
        FUZZ_CHECK(format->bytesPerFrame() ==
                   format->bytesPerSample() *
                       (format->isInterleaved() ? format->channelCount() : 1));
    }
    const std::uint32_t channels =
        format ? format->channelCount() : static_cast<std::uint32_t>(in.range(1, 8));
    const std::uint32_t bytesPerFrame = format ? format->bytesPerFrame() : channels * 4;

    // Where the tap sits, for whatever the caller believes.
    for (int i = in.range(0, 3); i > 0; --i) {
        const auto list = makeList(in, channels, bytesPerFrame);
        const AudioBufferList* l = list->storage.list();
        const std::int64_t ch = in.flag() ? channels : in.integral<std::int64_t>();
        const std::int64_t bps =
            in.flag() ? (format ? format->bytesPerSample() : 4) : in.integral<std::int64_t>();
        const ExpectedTap expected{in.flag() ? in.range(-2, 70) : in.integral<std::int64_t>(),
                                   in.flag()};
        checkLayout(l, tapLayout(l, ch, bps, expected), ch, bps);
        checkLayout(l, layout(l, expected.start, expected.interleaved, ch, bps), ch, bps);
    }
    if (!format) return 0;

    const auto mono16k = *AudioFormat::standard(CommonFormat::int16, 16000, 1, true);
    Nanos now = 1000 * NANOS_PER_SECOND;
    auto timeline = std::make_shared<Timeline>();
    std::unique_ptr<Pipeline> pipeline;
    try {
        const std::int64_t tapStart = in.range(-1, 4);
        const std::int64_t tapCount = in.range(0, 65);
        pipeline = std::make_unique<Pipeline>(
            *format, mono16k, tapStart, tapCount, timeline, std::vector<double>{},
            [&now] { return now; }, [](const RateVerdict&) {}, Pipeline::MakeConverter{},
            [](std::int64_t, std::optional<TapLayout>) {});
    } catch (const CaptureFailure&) {
        return 0;
    }
    CheckingOutput out;
    IOStats stats;
    for (int callbacks = 0; callbacks < 48 && !in.empty(); ++callbacks) {
        switch (in.below(8)) {
            case 0:
                try {
                    static const double rates[] = {16000, 44100, 48000, 96000, 0};
                    double rate = in.pick(rates);
                    if (rate == 0) rate = in.number();
                    pipeline->adopt(in.flag(), rate);
                } catch (const CaptureFailure&) {
                }
                break;
            case 1:  // a stall or a clock jump
                now += static_cast<Nanos>(in.integral<std::uint32_t>()) * 1000;
                break;
            default: {
                const auto list = makeList(in, channels, bytesPerFrame);
                pipeline->process(list->storage.list(), out, stats);
                now += static_cast<Nanos>(in.range(0, 30)) * NANOS_PER_MILLI;
            }
        }
    }
    return 0;
}
