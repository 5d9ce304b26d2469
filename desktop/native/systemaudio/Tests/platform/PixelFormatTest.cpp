#include "platform/PixelFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kelvora {
namespace {

TEST(PixelFormat, UnpremultipliesEachPixel) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> premultiplied;
        std::array<std::uint8_t, 4> straight;
    };
    const std::vector<Case> cases = {
        {"opaque unchanged", {10, 200, 255, 255}, {10, 200, 255, 255}},
        {"transparent is all zero", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"transparent with stray colour", {7, 8, 9, 0}, {0, 0, 0, 0}},
        {"half alpha doubles", {64, 0, 128, 128}, {128, 0, 255, 128}},
        {"rounds to nearest", {1, 2, 3, 3}, {85, 170, 255, 3}},
        {"colour above alpha clamps", {200, 50, 0, 100}, {255, 128, 0, 100}},
    };
    for (const auto& c : cases) {
        auto px = c.premultiplied;
        unpremultiplyRgba(px.data(), 1);
        EXPECT_EQ(px, c.straight) << c.name;
    }
}

TEST(PixelFormat, UnpremultipliesTheWholeRunAndNothingMore) {
    std::vector<std::uint8_t> data = {50, 50, 50, 128, 50, 50, 50, 128, 50, 50, 50, 128};
    unpremultiplyRgba(data.data(), 2);
    EXPECT_EQ(data,
              (std::vector<std::uint8_t>{100, 100, 100, 128, 100, 100, 100, 128, 50, 50, 50, 128}));
}

TEST(PixelFormat, ByteCountRefusesEmptyAndOversizedImages) {
    EXPECT_EQ(rgbaByteCount(9, 8), std::optional<std::size_t>(288));
    EXPECT_EQ(rgbaByteCount(0, 8), std::nullopt);
    EXPECT_EQ(rgbaByteCount(8, 0), std::nullopt);
    EXPECT_EQ(rgbaByteCount(MAX_READBACK_PIXELS, 1), MAX_READBACK_PIXELS * 4);
    EXPECT_EQ(rgbaByteCount(MAX_READBACK_PIXELS + 1, 1), std::nullopt);
    EXPECT_EQ(rgbaByteCount(std::size_t{1} << 32, std::size_t{1} << 32), std::nullopt);
}

}  // namespace
}  // namespace kelvora
