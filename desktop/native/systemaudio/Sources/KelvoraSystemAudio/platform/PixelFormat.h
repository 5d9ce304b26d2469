#pragma once
// Pixels read back from the platform's bitmap contexts, turned into the screen-capture seam's
// form (straight-alpha RGBA, rows from the top). The contexts only draw premultiplied alpha,
// so colours under partly transparent pixels (window corners, shadows) come out scaled by
// their alpha and have to be divided back.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvora {

// Screenshots larger than this are refused rather than allocated: 32 Mi pixels is more than
// twice a 6K display, and a request is never bigger than the window it shows.
inline constexpr std::size_t MAX_READBACK_PIXELS = std::size_t{1} << 25;

// Bytes of a tightly packed RGBA buffer of that size; absent for an empty image or one over
// MAX_READBACK_PIXELS.
std::optional<std::size_t> rgbaByteCount(std::size_t width, std::size_t height);

// Premultiplied R, G, B, A bytes to straight alpha, in place, `pixels` pixels long. A fully
// transparent pixel stays all zero; a colour above its alpha (which premultiplied data cannot
// hold) is taken as full intensity.
void unpremultiplyRgba(std::uint8_t* data, std::size_t pixels);

}  // namespace kelvora
