#pragma once
// Shared by the fuzz targets: structured choices read from the fuzzer's bytes, a check that
// ends the run with a message (a finding), and a strict UTF-8 reference.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kelvora::fuzz {

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::kelvora::fuzz::failed(#cond, __FILE__, __LINE__))

// Reads the input front to back; past the end every read gives zeros, so any input is a
// complete program of choices.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - pos_; }
    bool empty() const { return pos_ >= size_; }

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }

    template <typename T>
    T integral() {
        T v{};
        unsigned char raw[sizeof(T)] = {};
        for (auto& b : raw)
            b = byte();
        std::memcpy(&v, raw, sizeof(T));
        return v;
    }

    // A value in [0, n); n must be positive.
    std::uint32_t below(std::uint32_t n) {
        if (n <= 256) return byte() % n;
        return integral<std::uint32_t>() % n;
    }
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        if (span == 0) return static_cast<std::int64_t>(integral<std::uint64_t>());
        const std::uint64_t r = span <= 256 ? byte() % span : integral<std::uint64_t>() % span;
        return lo + static_cast<std::int64_t>(r);
    }
    double number() { return integral<double>(); }

    // A length (one byte, below `max`), then that many bytes.
    std::string text(std::size_t max = 255) {
        // The length byte first: the room left is what follows it.
        const std::size_t wanted = byte() % (max + 1);
        const std::size_t n = std::min(wanted, left());
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(data_ + pos_), left());
        pos_ = size_;
        return s;
    }

    template <typename T, std::size_t N>
    const T& pick(const T (&options)[N]) {
        return options[below(static_cast<std::uint32_t>(N))];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One step of decoding at `i`: the length of a well-formed sequence (true), or of the
// maximal subpart of an ill-formed one (false), as Unicode defines them (no overlong forms,
// no surrogates, nothing above U+10FFFF).
inline std::pair<std::size_t, bool> utf8Step(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {k, false};
        const unsigned char c = at(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {k, false};
    }
    return {len, true};
}

inline bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto [n, ok] = utf8Step(s, i);
        if (!ok) return false;
        i += n;
    }
    return true;
}

// The text with each maximal subpart of an ill-formed sequence replaced by one U+FFFD.
inline std::string repairUtf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto [n, ok] = utf8Step(s, i);
        out += ok ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
        i += n;
    }
    return out;
}

// Code points of valid UTF-8.
inline std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace kelvora::fuzz
