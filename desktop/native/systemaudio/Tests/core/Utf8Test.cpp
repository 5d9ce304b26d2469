// The one repair rule for invalid UTF-8, checked once through every path that applies it:
// the decoder, the event-line escape and the Unicode helpers.

#include "core/Utf8.h"

#include <gtest/gtest.h>

#include "core/Events.h"
#include "core/Unicode.h"

namespace kelvora {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct RepairCase {
    const char* name;
    std::string input;
    std::string repaired;    // the valid text every path turns it into
    std::size_t codePoints;  // as the decoder counts them
};

TEST(Utf8, OneReplacementPerMaximalSubpartOnEveryPath) {
    const std::vector<RepairCase> cases = {
        {"ascii", "abc", "abc", 3},
        {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x89",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x89", 3},
        {"lowest and highest scalars of each length",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 6},
        {"truncated three-byte then ascii", "\xE2\x82x", R + "x", 2},
        {"truncated four-byte then ascii", "\xF0\x9F\x8Ex", R + "x", 2},
        {"truncated two-byte at end", "a\xC3", "a" + R, 2},
        {"truncated three-byte at end", "a\xE2\x82", "a" + R, 2},
        {"truncated four-byte at end", "a\xF0\x9F\x8E", "a" + R, 2},
        {"two truncated sequences back to back", "\xE2\x82\xE2\x82", R + R, 2},
        {"lone continuation bytes", "\x80\xBF", R + R, 2},
        {"overlong two-byte (C0, C1)", "\xC0\xAF\xC1\xBF", R + R + R + R, 4},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R, 3},
        {"overlong four-byte", "\xF0\x80\x80\xAF", R + R + R + R, 4},
        {"surrogate", "\xED\xA0\x80", R + R + R, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
        {"bytes F5..FF", "\xF5\xF8\xFB\xFC\xFE\xFF", R + R + R + R + R + R, 6},
        {"F5 with continuation bytes", "\xF5\x80\x80\x80", R + R + R + R, 4},
        {"lead byte then a new lead byte", "\xE2\xC3\xA9", R + "\xC3\xA9", 2},
        {"too many continuation bytes", "\xC3\xA9\x80", "\xC3\xA9" + R, 2},
        {"Latin-1 byte in a name", "caf\xE9!", "caf" + R + "!", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t codePoints = 0, consumed = 0;
        utf8::forEachCodePoint(c.input, [&](const utf8::Decoded& d) {
            ++codePoints;
            consumed += d.length;
            EXPECT_GE(d.length, 1u);
            if (!d.valid) {
                EXPECT_EQ(d.codePoint, utf8::kReplacement);
            }
        });
        EXPECT_EQ(codePoints, c.codePoints);
        EXPECT_EQ(consumed, c.input.size());
        EXPECT_EQ(utf8::sanitize(c.input), c.repaired);
        // The escape (no character of these needs escaping) and the Unicode helpers agree.
        EXPECT_EQ(escape(c.input), c.repaired);
        EXPECT_EQ(sanitizeUtf8(c.input), c.repaired);
        EXPECT_EQ(firstGraphemes(c.input, 100), c.repaired);
        EXPECT_TRUE(canonicallyEqual(c.input, c.repaired));
    }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    const std::vector<std::pair<std::string, char32_t>> cases = {
        {"A", 0x41},
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x9F\x8E\x89", 0x1F389},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& [bytes, cp] : cases) {
        const utf8::Decoded d = utf8::decodeAt(bytes, 0);
        EXPECT_TRUE(d.valid) << bytes;
        EXPECT_EQ(d.codePoint, cp) << bytes;
        EXPECT_EQ(d.length, bytes.size()) << bytes;
        std::string out;
        utf8::append(out, cp);
        EXPECT_EQ(out, bytes);
    }
}

}  // namespace
}  // namespace kelvora
