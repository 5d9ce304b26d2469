#include "sim/MaskRaster.h"

#include <algorithm>
#include <cmath>

namespace kelvora::glass {

bool roundedRectContains(const MaskShape& shape, double px, double py) {
    double x0 = std::min(shape.x, shape.x + shape.width);
    double x1 = std::max(shape.x, shape.x + shape.width);
    double y0 = std::min(shape.y, shape.y + shape.height);
    double y1 = std::max(shape.y, shape.y + shape.height);
    if (!(px >= x0 && px < x1 && py >= y0 && py < y1)) return false;

    double rx = std::clamp(shape.xRadius, 0.0, (x1 - x0) / 2);
    double ry = std::clamp(shape.yRadius, 0.0, (y1 - y0) / 2);
    if (rx <= 0 || ry <= 0) return true;

    // Only the four corner boxes are cut by the corner ellipses.
    double cx = px < x0 + rx ? x0 + rx : (px > x1 - rx ? x1 - rx : px);
    double cy = py < y0 + ry ? y0 + ry : (py > y1 - ry ? y1 - ry : py);
    if (cx == px || cy == py) return true;
    double dx = (px - cx) / rx;
    double dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

std::optional<AlphaGrid> rasteriseMask(const MaskImage& image, double pixelsPerPoint,
                                       std::size_t maxPixels) {
    if (!std::isfinite(pixelsPerPoint) || pixelsPerPoint <= 0) return std::nullopt;
    double w = std::ceil(image.width * pixelsPerPoint);
    double h = std::ceil(image.height * pixelsPerPoint);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) return std::nullopt;
    if (w * h > static_cast<double>(maxPixels)) return std::nullopt;

    AlphaGrid grid;
    grid.width = static_cast<std::size_t>(w);
    grid.height = static_cast<std::size_t>(h);
    grid.alpha.assign(grid.width * grid.height, 0.0);
    for (std::size_t row = 0; row < grid.height; ++row) {
        double fromTop = (static_cast<double>(row) + 0.5) / pixelsPerPoint;
        // An unflipped image measures y from the bottom edge.
        double py = image.flipped ? fromTop : image.height - fromTop;
        for (std::size_t col = 0; col < grid.width; ++col) {
            double px = (static_cast<double>(col) + 0.5) / pixelsPerPoint;
            double& a = grid.alpha[row * grid.width + col];
            for (const MaskShape& shape : image.shapes) {
                if (roundedRectContains(shape, px, py)) a = shape.alpha + a * (1.0 - shape.alpha);
            }
        }
    }
    return grid;
}

}  // namespace kelvora::glass
