// pcmchunks2wav: turns the helper's standard output in capture mode (length-prefixed chunks
// of 16 kHz mono s16le) into a WAV file, for listening to a capture or debugging the stream.
//
//   pcmchunks2wav <chunks-file | -> <out.wav>
//
// A malformed stream (odd or zero length, a cut-off last chunk) is reported with its byte
// offset; everything before it is still written.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void putLE(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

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

    std::vector<unsigned char> pcm;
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
        pcm.insert(pcm.end(), in.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                   in.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len));
        pos += 4 + len;
        ++chunks;
    }

    std::vector<unsigned char> wav;
    const std::uint32_t rate = 16000, dataBytes = static_cast<std::uint32_t>(pcm.size());
    for (char c : std::string("RIFF"))
        wav.push_back(static_cast<unsigned char>(c));
    putLE(wav, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt "))
        wav.push_back(static_cast<unsigned char>(c));
    putLE(wav, 16, 4);
    putLE(wav, 1, 2);         // PCM
    putLE(wav, 1, 2);         // mono
    putLE(wav, rate, 4);      // sample rate
    putLE(wav, rate * 2, 4);  // byte rate
    putLE(wav, 2, 2);         // block align
    putLE(wav, 16, 2);        // bits per sample
    for (char c : std::string("data"))
        wav.push_back(static_cast<unsigned char>(c));
    putLE(wav, dataBytes, 4);
    wav.insert(wav.end(), pcm.begin(), pcm.end());

    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    if (!out) {
        std::cerr << "pcmchunks2wav: cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cerr << "pcmchunks2wav: " << chunks << " chunks, " << pcm.size() / 2 << " samples ("
              << static_cast<double>(pcm.size()) / 2 / rate << " s)\n";
    return status;
}
