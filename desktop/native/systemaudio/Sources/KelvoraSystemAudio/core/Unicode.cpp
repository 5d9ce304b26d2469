#include "core/Unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <vector>

#include "core/Utf8.h"

namespace kelvora {

namespace {

// Decodes to code points, ill-formed parts read as U+FFFD by the one rule of utf8::decodeAt.
std::vector<utf8proc_int32_t> decode(std::string_view text) {
    std::vector<utf8proc_int32_t> cps;
    cps.reserve(text.size());
    utf8::forEachCodePoint(text, [&](const utf8::Decoded& d) {
        cps.push_back(static_cast<utf8proc_int32_t>(d.codePoint));
    });
    return cps;
}

void encodeAppend(std::string& out, utf8proc_int32_t cp) {
    utf8::append(out, static_cast<char32_t>(cp));
}

}  // namespace

std::string sanitizeUtf8(std::string_view text) {
    return utf8::sanitize(text);
}

std::string nfc(std::string_view text) {
    const std::string clean = sanitizeUtf8(text);
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                     static_cast<utf8proc_ssize_t>(clean.size()), &result,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0 || result == nullptr) return clean;
    std::string out(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
    std::free(result);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(a) == nfc(b);
}

namespace {

// Calls f(start, end) in code-point indices for each grapheme cluster; stops when f
// returns false.
template <typename F>
void eachGrapheme(const std::vector<utf8proc_int32_t>& cps, F&& f) {
    utf8proc_int32_t state = 0;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= cps.size(); ++i) {
        if (i == cps.size() || utf8proc_grapheme_break_stateful(cps[i - 1], cps[i], &state)) {
            if (!f(start, i)) return;
            start = i;
        }
    }
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    const auto cps = decode(text);
    std::size_t n = 0;
    eachGrapheme(cps, [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string firstGraphemes(std::string_view text, std::size_t count) {
    const auto cps = decode(text);
    std::size_t end = 0, seen = 0;
    if (count > 0) {
        eachGrapheme(cps, [&](std::size_t, std::size_t e) {
            end = e;
            return ++seen < count;
        });
    }
    std::string out;
    for (std::size_t i = 0; i < end; ++i)
        encodeAppend(out, cps[i]);
    return out;
}

}  // namespace kelvora
