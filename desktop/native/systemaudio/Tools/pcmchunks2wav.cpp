// pcmchunks2wav: turns the helper's standard output in capture mode (length-prefixed chunks
// of 16 kHz mono s16le) into a WAV file, for listening to a capture or debugging the stream.
//
//   pcmchunks2wav <chunks-file | -> <out.wav>
//
// A malformed stream (odd or zero length, a cut-off last chunk) is reported with its byte
// offset; everything before it is still written. The WAV file is written by libsndfile.

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pcmchunks2wav <chunks-file | -> <out.wav>\n";
        return 2;
    }
    std::vector<unsigned char> in;
    if (std::string(argv[1]) == "-") {
        in.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream f(argv[1], std::ios::binary);
        if (!f) {
            std::cerr << "pcmchunks2wav: cannot open " << argv[1] << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        in.assign(std::istreambuf_iterator<char>(f), {});
    }

    std::vector<std::int16_t> pcm;
    std::size_t pos = 0, chunks = 0;
    int status = 0;
    while (pos < in.size()) {
        if (in.size() - pos < 4) {
            std::cerr << "pcmchunks2wav: cut-off length at byte " << pos << "\n";
            status = 1;
            break;
        }
        const std::uint32_t len = static_cast<std::uint32_t>(in[pos]) |
                                  (static_cast<std::uint32_t>(in[pos + 1]) << 8) |
                                  (static_cast<std::uint32_t>(in[pos + 2]) << 16) |
                                  (static_cast<std::uint32_t>(in[pos + 3]) << 24);
        if (len == 0 || len % 2 != 0) {
            std::cerr << "pcmchunks2wav: bad chunk length " << len << " at byte " << pos << "\n";
            status = 1;
            break;
        }
        if (in.size() - pos - 4 < len) {
            std::cerr << "pcmchunks2wav: chunk at byte " << pos << " is cut off\n";
            status = 1;
            break;
        }
        for (std::size_t i = pos + 4; i < pos + 4 + len; i += 2)
            pcm.push_back(static_cast<std::int16_t>(in[i] | (in[i + 1] << 8)));
        pos += 4 + len;
        ++chunks;
    }

    const int rate = 16000;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &info);
    if (out == nullptr) {
        std::cerr << "pcmchunks2wav: cannot write " << argv[2] << ": " << sf_strerror(nullptr)
                  << "\n";
        return 1;
    }
    const auto wanted = static_cast<sf_count_t>(pcm.size());
    const sf_count_t written = sf_write_short(out, pcm.data(), wanted);
    const std::string error = written == wanted ? "" : sf_strerror(out);
    if (sf_close(out) != 0 || written != wanted) {
        std::cerr << "pcmchunks2wav: cannot write " << argv[2] << ": " << error << "\n";
        return 1;
    }
    std::cerr << "pcmchunks2wav: " << chunks << " chunks, " << pcm.size() << " samples ("
              << static_cast<double>(pcm.size()) / rate << " s)\n";
    return status;
}
