#include "platform/PlatformText.h"

#include "core/Utf8.h"

namespace kelvora {

namespace {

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
            utf8::append(out, cp);
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            utf8::append(out, 0xFFFD);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

}  // namespace kelvora
