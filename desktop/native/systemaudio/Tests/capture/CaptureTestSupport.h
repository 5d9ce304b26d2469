#pragma once
// What several capture tests share: the output format, and where their clocks start and how
// far one I/O cycle moves them.

#include "capture/AudioFormat.h"
#include "platform/Dispatch.h"

namespace kelvora::test {

// Well past 0, which marks a time stamp not set.
inline constexpr Nanos kStart = 1000 * NANOS_PER_SECOND;
inline constexpr Nanos kTenMs = 10 * NANOS_PER_MILLI;

// The stream's format: 16 kHz mono s16.
inline const AudioFormat& mono16k() {
    static const AudioFormat f = *AudioFormat::standard(CommonFormat::int16, 16000, 1, true);
    return f;
}

}  // namespace kelvora::test
