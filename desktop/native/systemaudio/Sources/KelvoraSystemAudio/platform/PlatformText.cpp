#include "platform/PlatformText.h"

namespace kelvora {

namespace {

void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHigh(std::uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(std::uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string utf8FromUtf16(const std::uint16_t* units, std::size_t count) {
    std::string out;
    if (units == nullptr) return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t u = units[i];
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            const std::uint32_t cp = 0x10000 + ((std::uint32_t{u} - 0xD800) << 10) +
                                     (std::uint32_t{units[i + 1]} - 0xDC00);
            appendCodePoint(out, cp);
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, u);
        }
    }
    return out;
}

}  // namespace kelvora
