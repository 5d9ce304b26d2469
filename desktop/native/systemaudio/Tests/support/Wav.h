#pragma once
// WAV files for tests (libsndfile): tones for a sound server to play, sample files for the
// simulation to read.

#include <cstdint>
#include <span>
#include <string>

namespace kelvora::test {

// Writes 16-bit PCM frames (channels interleaved) as a WAV file at `rate`. `title`, when not
// empty, goes into an INFO list chunk ahead of the samples (a chunk a reader must skip).
// Throws std::runtime_error when the file cannot be written.
void writeWav(const std::string& path, std::span<const std::int16_t> interleaved, int rate,
              int channels, const std::string& title = {});

}  // namespace kelvora::test
