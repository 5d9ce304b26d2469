#include "core/Unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <vector>

namespace kelvora {

namespace {

// Decodes to code points; invalid bytes become U+FFFD one byte at a time.
std::vector<utf8proc_int32_t> decode(std::string_view text) {
    std::vector<utf8proc_int32_t> cps;
    cps.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) {
            cps.push_back(0xFFFD);
            ++p;
            --left;
        } else {
            cps.push_back(cp);
            p += n;
            left -= n;
        }
    }
    return cps;
}

void encodeAppend(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (auto cp : decode(text))
        encodeAppend(out, cp);
    return out;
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
