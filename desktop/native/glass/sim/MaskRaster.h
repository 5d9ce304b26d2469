#pragma once
// Renders a mask image into a grid of alpha values, as the system would when it draws the
// image: shapes filled in order over a transparent image, each composited source-over.
// Samples are taken at pixel centres, without anti-aliasing, so tests can reason about
// exact pixels.

#include <cstddef>
#include <optional>
#include <vector>

#include "GlassPlatform.h"

namespace kelvora::glass {

struct AlphaGrid {
    std::size_t width = 0;
    std::size_t height = 0;
    // Row by row from the top, `width` values per row, each 0 (transparent) to 1.
    std::vector<double> alpha;
    double at(std::size_t x, std::size_t y) const { return alpha[y * width + x]; }
};

// Whether the point (in the image's user space) lies in the rounded rectangle. A rectangle
// of negative size spans back from its origin; the radii are kept within 0 and half the
// width or height, as rounded-rectangle paths clamp them.
bool roundedRectContains(const MaskShape& shape, double px, double py);

// `pixelsPerPoint` pixels per point in each direction; the grid is the image's size in
// pixels, rounded up. Absent when that is not a positive, finite scale or the grid would
// have more than `maxPixels` pixels.
std::optional<AlphaGrid> rasteriseMask(const MaskImage& image, double pixelsPerPoint,
                                       std::size_t maxPixels = std::size_t{1} << 24);

}  // namespace kelvora::glass
