#include "core/Unicode.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(Unicode, CanonicalEquivalence) {
    const std::string nfcCafe = "Caf\xc3\xa9";   // é precomposed
    const std::string nfdCafe = "Cafe\xcc\x81";  // e + combining acute
    EXPECT_TRUE(canonicallyEqual(nfcCafe, nfdCafe));
    EXPECT_FALSE(canonicallyEqual(nfcCafe, "Cafe"));
    EXPECT_EQ(nfc(nfdCafe), nfcCafe);
    // Compatibility forms are not canonical equivalents: "ﬁ" is not "fi".
    EXPECT_FALSE(canonicallyEqual("\xef\xac\x81", "fi"));
    EXPECT_TRUE(canonicallyEqual("a\xff", "a\xef\xbf\xbd"));  // invalid bytes read as U+FFFD
}

TEST(Unicode, GraphemeClusters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"combining accent", "e\xcc\x81", 1},
        {"thumbs up with skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},
        {"family ZWJ sequence",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},
        {"flag", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},
        {"CR LF", "\r\n", 1},
        {"invalid bytes", "\xff\xfe", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
}

TEST(Unicode, FirstGraphemesKeepsClustersWhole) {
    const std::string thumbs = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
    EXPECT_EQ(firstGraphemes("ab" + thumbs + "c", 3), "ab" + thumbs);
    EXPECT_EQ(firstGraphemes("abc", 10), "abc");
    EXPECT_EQ(firstGraphemes("abc", 0), "");
}

}  // namespace
}  // namespace kelvora
