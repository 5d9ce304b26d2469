#include "platform/PlatformText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora {
namespace {

std::string convert(const std::vector<std::uint16_t>& units) {
    return utf8FromUtf16(units.data(), units.size());
}

TEST(PlatformText, Utf16ToUtf8) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> units;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"ascii", {'Z', 'o', 'o', 'm'}, "Zoom"},
        {"two-byte forms", {0xE9, 0x7FF}, "\xc3\xa9\xdf\xbf"},
        {"three-byte forms", {0x800, 0x2013, 0xFFFF}, "\xe0\xa0\x80\xe2\x80\x93\xef\xbf\xbf"},
        {"surrogate pair", {0xD83D, 0xDC4D}, "\xf0\x9f\x91\x8d"},
        {"highest code point", {0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
        {"embedded NUL kept", {'a', 0, 'b'}, std::string("a\0b", 3)},
        {"high surrogate at the end", {'a', 0xD83D}, "a\xef\xbf\xbd"},
        {"low surrogate alone",
         {0xDC4D, 'a'},
         "\xef\xbf\xbd"
         "a"},
        {"high followed by a non-surrogate",
         {0xD83D, 'a'},
         "\xef\xbf\xbd"
         "a"},
        {"two highs then a low: one broken, one pair",
         {0xD83D, 0xD83D, 0xDC4D},
         "\xef\xbf\xbd\xf0\x9f\x91\x8d"},
        {"reversed pair: two broken", {0xDC4D, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.units), c.utf8) << c.name;
}

TEST(PlatformText, NullUnitsGiveTheEmptyText) {
    EXPECT_EQ(utf8FromUtf16(nullptr, 5), "");
}

}  // namespace
}  // namespace kelvora
