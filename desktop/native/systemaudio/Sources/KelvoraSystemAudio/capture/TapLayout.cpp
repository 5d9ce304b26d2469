#include "capture/TapLayout.h"

namespace kelvora {

std::optional<TapLayout> layout(const AudioBufferList* list, std::int64_t at, bool interleaved,
                                std::int64_t channels, std::int64_t bytesPerSample) {
    if (list == nullptr || channels <= 0 || bytesPerSample <= 0) return std::nullopt;
    const std::int64_t n = interleaved ? 1 : channels;
    const std::int64_t perBuffer = interleaved ? channels : 1;
    const std::int64_t count = list->numberBuffers;
    // Written so that no sum can overflow, whatever the caller passes.
    if (at < 0 || at > count || n > count - at) return std::nullopt;

    // The list is allocated to fit its count; index through a pointer, not the [1] array.
    const AudioBuffer* buffers = list->buffers;
    const std::uint32_t size = buffers[at].dataByteSize;
    for (std::int64_t i = at; i < at + n; ++i) {
        const AudioBuffer& b = buffers[i];
        if (static_cast<std::int64_t>(b.numberChannels) != perBuffer || b.dataByteSize != size)
            return std::nullopt;
    }
    std::int64_t bytesPerFrame = 0;
    if (__builtin_mul_overflow(perBuffer, bytesPerSample, &bytesPerFrame)) return std::nullopt;
    const auto frames = static_cast<std::uint32_t>(static_cast<std::int64_t>(size) / bytesPerFrame);
    return TapLayout{at, n, interleaved, frames};
}

std::optional<TapLayout> tapLayout(const AudioBufferList* list, std::int64_t channels,
                                   std::int64_t bytesPerSample, ExpectedTap expected) {
    if (channels <= 0 || bytesPerSample <= 0 || list == nullptr || list->numberBuffers == 0)
        return std::nullopt;
    const std::int64_t count = list->numberBuffers;
    if (auto found = layout(list, expected.start, expected.interleaved, channels, bytesPerSample))
        return found;
    if (auto found = layout(list, count - 1, true, channels, bytesPerSample)) return found;
    return layout(list, count - channels, false, channels, bytesPerSample);
}

}  // namespace kelvora
