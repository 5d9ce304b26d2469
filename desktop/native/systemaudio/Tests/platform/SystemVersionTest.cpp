#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/SystemVersion.h"

namespace kelvora {
namespace {

struct VersionCase {
    std::string text;
    std::optional<OsVersion> expected;
};

TEST(SystemVersion, ParsesTheFormsThePlatformReports) {
    const VersionCase cases[] = {
        {"15", OsVersion{15, 0, 0}},
        {"15.0", OsVersion{15, 0, 0}},
        {"15.1.1", OsVersion{15, 1, 1}},
        {"14.7.6", OsVersion{14, 7, 6}},
        {"26.0", OsVersion{26, 0, 0}},
        {"010.02", OsVersion{10, 2, 0}},
        {"2147483647.0", OsVersion{2147483647, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOsVersion(c.text), c.expected) << c.text;
    }
}

TEST(SystemVersion, RefusesTextThatIsNotAVersion) {
    for (const char* text :
         {"", ".", "15.", ".15", "15..1", "15.0.0.1", "-15", "+15", " 15", "15 ", "15.0 (24A335)",
          "fifteen", "15.a", "2147483648", "99999999999999999999.0"}) {
        EXPECT_EQ(parseOsVersion(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(SystemVersion, TheCaptureNeedsFifteenOrLater) {
    const OsVersion needed{15, 0, 0};
    EXPECT_FALSE(*parseOsVersion("14.7.6") >= needed);
    EXPECT_FALSE(*parseOsVersion("10.15.7") >= needed);  // minor above 15 does not count
    EXPECT_TRUE(*parseOsVersion("15") >= needed);
    EXPECT_TRUE(*parseOsVersion("15.0.1") >= needed);
    EXPECT_TRUE(*parseOsVersion("26.1") >= needed);
}

}  // namespace
}  // namespace kelvora
