#include "capture/TapLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kelvora {
namespace {

// A buffer list of (channels, bytes) pairs; layouts never look at the data pointers.
AudioBufferListStorage listOf(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& shape) {
    AudioBufferListStorage storage(static_cast<std::uint32_t>(shape.size()));
    for (std::uint32_t i = 0; i < shape.size(); ++i)
        storage[i] = AudioBuffer{shape[i].first, shape[i].second, nullptr};
    return storage;
}

TEST(TapLayout, FindsTheTapInEveryShapeOfList) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
        std::int64_t channels;
        std::int64_t bytesPerSample;
        ExpectedTap expected;
        std::optional<TapLayout> result;
    };
    const std::vector<Case> cases = {
        {"one interleaved stereo buffer", {{2, 4096}}, 2, 4, {0, true}, TapLayout{0, 1, true, 512}},
        {"planar tap after another device's buffer",
         {{2, 4096}, {1, 2048}, {1, 2048}},
         2,
         4,
         {1, false},
         TapLayout{1, 2, false, 512}},
        {"the expected position wins whenever it fits",
         {{2, 4096}, {1, 2048}, {1, 2048}},
         2,
         4,
         {0, true},
         TapLayout{0, 1, true, 512}},
        {"expected buffer is mono: the last interleaved buffer is taken",
         {{1, 1024}, {2, 2048}},
         2,
         4,
         {0, true},
         TapLayout{1, 1, true, 256}},
        {"expected position past the end: the fallbacks decide",
         {{1, 512}, {1, 512}, {2, 4096}},
         2,
         4,
         {5, true},
         TapLayout{2, 1, true, 512}},
        {"expected planar past the end: the last buffers as planar",
         {{2, 64}, {1, 2048}, {1, 2048}},
         2,
         4,
         {5, false},
         TapLayout{1, 2, false, 512}},
        {"planar buffers of unequal size fit nowhere",
         {{1, 2048}, {1, 2044}},
         2,
         4,
         {0, false},
         std::nullopt},
        {"stereo tap in a list of one mono buffer", {{1, 2048}}, 2, 4, {0, true}, std::nullopt},
        {"no channels", {{2, 4096}}, 0, 4, {0, true}, std::nullopt},
        {"no bytes per sample", {{2, 4096}}, 2, 0, {0, true}, std::nullopt},
        {"negative channels", {{2, 4096}}, -2, 4, {0, true}, std::nullopt},
        {"empty list", {}, 2, 4, {0, true}, std::nullopt},
        {"a remainder of bytes is ignored",
         {{2, 1030}},
         2,
         4,
         {0, true},
         TapLayout{0, 1, true, 128}},
        {"zero bytes is a layout of zero frames",
         {{2, 0}},
         2,
         4,
         {0, true},
         TapLayout{0, 1, true, 0}},
        {"negative expected start", {{2, 4096}}, 2, 4, {-1, true}, TapLayout{0, 1, true, 512}},
        {"mono tap, 16-bit", {{1, 960}}, 1, 2, {0, true}, TapLayout{0, 1, true, 480}},
        {"six planar channels after two foreign buffers",
         {{1, 64}, {2, 64}, {1, 800}, {1, 800}, {1, 800}, {1, 800}, {1, 800}, {1, 800}},
         6,
         2,
         {2, false},
         TapLayout{2, 6, false, 400}},
    };
    for (const Case& c : cases) {
        AudioBufferListStorage storage = listOf(c.list);
        EXPECT_EQ(tapLayout(storage.list(), c.channels, c.bytesPerSample, c.expected), c.result)
            << c.name;
    }
}

TEST(TapLayout, NoListAndHugeValuesAreAbsentNotACrash) {
    EXPECT_EQ(tapLayout(nullptr, 2, 4, {0, true}), std::nullopt);
    AudioBufferListStorage storage = listOf({{2, 4096}, {2, 4096}});
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(layout(storage.list(), big, true, 2, 4), std::nullopt);
    EXPECT_EQ(layout(storage.list(), 1, false, big, 4), std::nullopt);
    EXPECT_EQ(tapLayout(storage.list(), 2, big, {0, true}), std::nullopt);
}

}  // namespace
}  // namespace kelvora
