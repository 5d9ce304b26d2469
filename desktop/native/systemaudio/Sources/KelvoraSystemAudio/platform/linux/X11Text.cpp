#include "platform/linux/X11Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Utf8.h"

namespace kelvora {

namespace {

constexpr char ESC = 0x1B;
constexpr unsigned char CSI = 0x9B;
constexpr char STX = 0x02;
constexpr const char* ASCII = "ASCII";

// One graphic set as designated: its converter and how its bytes are handed to it.
struct Charset {
    const char* converter = ASCII;  // "": a set we cannot convert
    int bytesPerChar = 1;
    // Each character goes to the converter after this prefix (EUC-JP's single shift for
    // JIS X 0201 katakana) ...
    const char* prefix = "";
    // ... and with the high bit set (the sets' EUC or ISO 8859 form) unless the converter
    // takes the 7-bit form.
    bool highBit = true;
};

std::optional<Charset> set94(char final) {
    switch (final) {
        case 'B':
            return Charset{ASCII, 1, ""};
        case 'J':  // JIS X 0201 Roman: ASCII but for two signs
            return Charset{"JIS_X0201", 1, "", false};
        case 'I':
            return Charset{"EUC-JP", 1, "\x8E"};
    }
    return std::nullopt;
}

std::optional<Charset> set96(char final) {
    static constexpr struct {
        char final;
        const char* converter;
    } kSets[] = {{'A', "ISO-8859-1"},  {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"},
                 {'D', "ISO-8859-4"},  {'F', "ISO-8859-7"},  {'G', "ISO-8859-6"},
                 {'H', "ISO-8859-8"},  {'L', "ISO-8859-5"},  {'M', "ISO-8859-9"},
                 {'V', "ISO-8859-10"}, {'Y', "ISO-8859-13"}, {'_', "ISO-8859-14"},
                 {'b', "ISO-8859-15"}, {'f', "ISO-8859-16"}};
    for (const auto& s : kSets) {
        if (s.final == final) return Charset{s.converter, 1, ""};
    }
    return std::nullopt;
}

std::optional<Charset> set94x94(char final) {
    switch (final) {
        case 'A':
            return Charset{"EUC-CN", 2, ""};  // GB 2312
        case 'B':
            return Charset{"EUC-JP", 2, ""};  // JIS X 0208
        case 'C':
            return Charset{"EUC-KR", 2, ""};  // KS C 5601
    }
    return std::nullopt;
}

// A character-set name as X11 registers them ("iso8859-15", "big5-0", "koi8-r").
bool charsetName(std::string_view name) {
    return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    });
}

// `bytes` in the converter's encoding, appended as UTF-8; U+FFFD for what does not convert.
void convertInto(std::string& out, const char* converter, std::string_view bytes) {
    if (bytes.empty()) return;
    iconv_t cd = iconv_open("UTF-8", converter);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out += utf8::kReplacementBytes;
        return;
    }
    std::string in(bytes);
    char* from = in.data();
    std::size_t left = in.size();
    std::string buffer(4 * in.size() + 16, '\0');
    while (left > 0) {
        char* to = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t r = iconv(cd, &from, &left, &to, &room);
        out.append(buffer.data(), buffer.size() - room);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += utf8::kReplacementBytes;  // an invalid or cut sequence: skip one byte
            ++from;
            --left;
        }
    }
    iconv_close(cd);
}

// Reads one escape sequence at text[i] (an ESC); returns the index after it and updates the
// designations. UTF-8 and extended segments are converted into `out` directly.
std::size_t escape(std::string_view text, std::size_t i, Charset& gl, Charset& gr,
                   std::string& out) {
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    const char a = at(i + 1), b = at(i + 2), c = at(i + 3);
    // A set we do not know still takes its place, so its bytes come out as U+FFFD.
    const auto known = [](std::optional<Charset> set) { return set.value_or(Charset{"", 1}); };
    if (a == '(' || a == ')' || a == '-') {
        (a == '(' ? gl : gr) = known(a == '-' ? set96(b) : set94(b));
        return i + 3;
    }
    if (a == '$' && (b == '(' || b == ')')) {
        (b == '(' ? gl : gr) = known(set94x94(c));
        return i + 4;
    }
    if (a == '%' && b == 'G') {  // UTF-8 up to ESC % @
        const std::size_t end = text.find("\x1B%@", i + 3);
        const std::string_view segment = text.substr(
            i + 3, end == std::string_view::npos ? std::string_view::npos : end - i - 3);
        out += utf8::sanitize(segment);
        return end == std::string_view::npos ? text.size() : end + 3;
    }
    if (a == '%' && b == '/') {  // ESC % / F M L name STX bytes, M L the length after them
        const auto m = static_cast<unsigned char>(at(i + 4));
        const auto l = static_cast<unsigned char>(at(i + 5));
        if (m < 0x80 || l < 0x80) return text.size();
        const std::size_t length = (m - 0x80u) * 0x80u + (l - 0x80u);
        const std::string_view segment = text.substr(std::min(text.size(), i + 6), length);
        const std::size_t stx = segment.find(STX);
        if (stx == std::string_view::npos) return i + 6 + length;
        // The name comes from the window's owner: only a plain character-set name reaches the
        // C library (no paths, no "//" options).
        const std::string_view name = segment.substr(0, stx);
        if (charsetName(name)) {
            convertInto(out, std::string(name).c_str(), segment.substr(stx + 1));
        } else {
            out += utf8::kReplacementBytes;
        }
        return i + 6 + length;
    }
    return i + 2;  // not one we know: left out
}

}  // namespace

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() * 2);
    for (const char c : latin1)
        utf8::append(out, static_cast<unsigned char>(c));
    return out;
}

std::string compoundTextToUtf8(std::string_view text) {
    Charset gl{ASCII, 1, ""};
    Charset gr{"ISO-8859-1", 1, ""};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (text[i] == ESC) {
            i = escape(text, i, gl, gr, out);
            continue;
        }
        if (byte == CSI) {  // a direction mark: CSI, parameters, ']'
            const std::size_t end = text.find(']', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        if (byte < 0x20 || (byte >= 0x80 && byte < 0xA0)) {
            if (text[i] == '\n' || text[i] == '\t') out += text[i];
            ++i;
            continue;
        }
        // A run of characters of one set, up to the next escape or control.
        const bool right = byte >= 0xA0;
        const Charset& set = right ? gr : gl;
        std::size_t end = i;
        while (end < text.size()) {
            const auto b = static_cast<unsigned char>(text[end]);
            if (b < 0x20 || (b >= 0x80 && b < 0xA0) || (b >= 0xA0) != right) break;
            ++end;
        }
        if (set.converter == std::string_view(ASCII)) {
            out.append(text.substr(i, end - i));
        } else if (*set.converter == '\0') {
            out += utf8::kReplacementBytes;
        } else {
            std::string bytes;
            for (std::size_t k = i; k < end; ++k) {
                if ((k - i) % static_cast<std::size_t>(set.bytesPerChar) == 0) bytes += set.prefix;
                bytes += set.highBit ? static_cast<char>(text[k] | '\x80') : text[k];
            }
            convertInto(out, set.converter, bytes);
        }
        i = end;
    }
    return out;
}

std::optional<std::string> decodeX11Text(X11TextType type, std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    switch (type) {
        case X11TextType::string:
            return latin1ToUtf8(bytes);
        case X11TextType::utf8String:
            return std::string(bytes);
        case X11TextType::compoundText:
            return compoundTextToUtf8(bytes);
        case X11TextType::other:
            break;
    }
    return std::nullopt;
}

}  // namespace kelvora
