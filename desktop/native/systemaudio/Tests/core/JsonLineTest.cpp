#include "core/JsonLine.h"

#include <gtest/gtest.h>

#include <climits>

namespace kelvora {
namespace {

TEST(JsonLine, CommasOnlyBetweenSiblingsAtEveryDepth) {
    std::string out;
    JsonLine json(out);
    json.beginObject()
        .member("s", "a\"b")
        .member("n", std::int64_t{INT64_MIN})
        .beginArray("empty")
        .endArray()
        .beginArray("list")
        .element(1)
        .element("two")
        .beginObject()
        .endObject()
        .beginArray()
        .rawElement("null")
        .endArray()
        .endArray()
        .beginObject("inner")
        .raw("r", "[1,2]")
        .endObject()
        .endObject();
    EXPECT_EQ(out, R"({"s":"a\"b","n":-9223372036854775808,"empty":[],"list":[1,"two",{},[null]],)"
                   R"("inner":{"r":[1,2]}})");
}

TEST(JsonLine, KeysAreEscapedAndRawValuesGoOutVerbatim) {
    std::string out = "prefix ";  // appends, never replaces
    JsonLine(out).beginObject().member("k\n\xFF", "v").raw("e", "").endObject();
    EXPECT_EQ(out, "prefix {\"k\\n\xEF\xBF\xBD\":\"v\",\"e\":}");
}

TEST(JsonLine, TopLevelValuesAreSeparatedLikeElements) {
    std::string out;
    JsonLine json(out);
    json.beginArray().endArray().element(3);
    EXPECT_EQ(out, "[],3");
}

}  // namespace
}  // namespace kelvora
