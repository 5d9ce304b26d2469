#include "support/Wav.h"

#include <sndfile.h>

#include <stdexcept>

namespace kelvora::test {

void writeWav(const std::string& path, std::span<const std::int16_t> interleaved, int rate,
              int channels, const std::string& title) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    if (!title.empty()) sf_set_string(file, SF_STR_TITLE, title.c_str());
    const auto wanted = static_cast<sf_count_t>(interleaved.size());
    const bool complete = sf_write_short(file, interleaved.data(), wanted) == wanted;
    const std::string error = complete ? "" : sf_strerror(file);
    if (sf_close(file) != 0 || !complete)
        throw std::runtime_error("cannot write " + path + ": " + error);
}

}  // namespace kelvora::test
