#pragma once
// UTF-8 decoding with the one repair rule every text path uses: each maximal subpart of an
// ill-formed sequence (a lead byte and the continuation bytes that could still have
// completed it, or else a single byte) reads as one U+FFFD. So "\xE2\x82x" is one U+FFFD
// and "x", and an overlong, surrogate or out-of-range form is one U+FFFD per byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// One step of decoding.
struct Decoded {
    char32_t codePoint;  // U+FFFD when !valid
    std::size_t length;  // bytes consumed, at least 1
    bool valid;          // the bytes form a well-formed sequence
};

// Decodes the sequence that starts at text[at] (at < text.size()).
Decoded decodeAt(std::string_view text, std::size_t at);

// Calls f(Decoded) for each code point of the text, in order.
template <typename F>
void forEachCodePoint(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        f(d);
        i += d.length;
    }
}

// The text with every ill-formed subpart replaced by U+FFFD (valid text comes back as is).
std::string sanitize(std::string_view text);

// Appends the UTF-8 form of a code point (a scalar value).
void append(std::string& out, char32_t codePoint);

}  // namespace kelvora::utf8
