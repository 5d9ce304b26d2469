#pragma once
// Scales a picture by area: each target pixel is the average of the source area it covers,
// so a large window shrinks without aliasing and any size scales exactly, however large.
// The source is fed row by row, and only part of it need exist: what is never fed (a window's
// part beyond the screen) counts as black. Memory is the target and a few rows of sums, never
// the source as a whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kelvora {

class AreaScaler {
  public:
    // A source of `width` x `height` pixels into a target of `toWidth` x `toHeight` (all at
    // least 1).
    AreaScaler(std::size_t width, std::size_t height, std::size_t toWidth, std::size_t toHeight);

    // Source row `y` from column `x0` on: `count` pixels of 4 bytes (R, G, B, ignored). Rows
    // come in increasing order.
    void addRow(std::size_t y, const std::uint8_t* rgbx, std::size_t x0, std::size_t count);

    // The target: 4 bytes a pixel (R, G, B, 255), rows from the top.
    std::vector<std::uint8_t> finish();

  private:
    struct Share {
        std::size_t target;
        double weight;  // the part of the target pixel this source pixel covers
    };
    // For each source pixel along one axis, the target pixels it covers and by how much.
    static std::vector<std::vector<Share>> shares(std::size_t size, std::size_t toSize);
    void finishRowsBefore(std::size_t row);

    std::size_t toWidth_, toHeight_;
    std::vector<std::vector<Share>> columns_, rows_;
    std::vector<double> line_;                         // the current source row, scaled across
    std::map<std::size_t, std::vector<double>> open_;  // target rows still receiving, RGB sums
    std::vector<std::uint8_t> out_;
};

}  // namespace kelvora
