#include "platform/PixelFormat.h"

#include <algorithm>

namespace kelvora {

std::optional<std::size_t> rgbaByteCount(std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    if (width > MAX_READBACK_PIXELS / height) return std::nullopt;
    return width * height * 4;
}

void unpremultiplyRgba(std::uint8_t* data, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = data + i * 4;
        const unsigned a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

}  // namespace kelvora
