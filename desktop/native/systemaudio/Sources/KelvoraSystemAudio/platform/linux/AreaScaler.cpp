#include "platform/linux/AreaScaler.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

AreaScaler::AreaScaler(std::size_t width, std::size_t height, std::size_t toWidth,
                       std::size_t toHeight)
    : toWidth_(toWidth),
      toHeight_(toHeight),
      columns_(shares(width, toWidth)),
      rows_(shares(height, toHeight)),
      line_(toWidth * 3),
      out_(toWidth * toHeight * 4, 0) {
    for (std::size_t i = 3; i < out_.size(); i += 4)
        out_[i] = 255;
}

std::vector<std::vector<AreaScaler::Share>> AreaScaler::shares(std::size_t size,
                                                               std::size_t toSize) {
    // Source pixel s spans [s * k, (s + 1) * k) in target pixels; its share of target pixel t
    // is the length of that span within [t, t + 1).
    const double k = static_cast<double>(toSize) / static_cast<double>(size);
    std::vector<std::vector<Share>> out(size);
    for (std::size_t s = 0; s < size; ++s) {
        const double from = static_cast<double>(s) * k;
        const double to = static_cast<double>(s + 1) * k;
        const auto first = static_cast<std::size_t>(std::floor(from));
        const auto end = std::min(toSize, static_cast<std::size_t>(std::ceil(to)));
        for (std::size_t t = first; t < end; ++t) {
            const double w = std::min(to, t + 1.0) - std::max(from, static_cast<double>(t));
            if (w > 0) out[s].push_back({t, w});
        }
    }
    return out;
}

void AreaScaler::addRow(std::size_t y, const std::uint8_t* rgbx, std::size_t x0,
                        std::size_t count) {
    if (y >= rows_.size() || rows_[y].empty() || count == 0) return;
    count = std::min(count, columns_.size() - std::min(x0, columns_.size()));
    if (count == 0) return;
    finishRowsBefore(rows_[y].front().target);

    // Across: the part of the line this row covers.
    const std::size_t lo = columns_[x0].front().target;
    const std::size_t hi = columns_[x0 + count - 1].back().target + 1;
    std::fill(line_.begin() + static_cast<std::ptrdiff_t>(lo * 3),
              line_.begin() + static_cast<std::ptrdiff_t>(hi * 3), 0.0);
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = rgbx + x * 4;
        for (const Share& s : columns_[x0 + x]) {
            double* d = &line_[s.target * 3];
            d[0] += s.weight * p[0];
            d[1] += s.weight * p[1];
            d[2] += s.weight * p[2];
        }
    }
    // Down: into every target row this source row covers.
    for (const Share& r : rows_[y]) {
        auto& sums = open_[r.target];
        if (sums.empty()) sums.assign(toWidth_ * 3, 0.0);
        for (std::size_t i = lo * 3; i < hi * 3; ++i)
            sums[i] += r.weight * line_[i];
    }
}

void AreaScaler::finishRowsBefore(std::size_t row) {
    while (!open_.empty() && open_.begin()->first < row) {
        const auto& [target, sums] = *open_.begin();
        std::uint8_t* out = &out_[target * toWidth_ * 4];
        for (std::size_t i = 0; i < toWidth_; ++i) {
            for (std::size_t c = 0; c < 3; ++c)
                out[i * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::round(sums[i * 3 + c]), 0.0, 255.0));
        }
        open_.erase(open_.begin());
    }
}

std::vector<std::uint8_t> AreaScaler::finish() {
    finishRowsBefore(toHeight_);
    return std::move(out_);
}

}  // namespace kelvora
