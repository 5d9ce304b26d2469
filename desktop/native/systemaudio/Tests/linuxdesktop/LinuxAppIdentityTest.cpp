#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <unistd.h>

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxAppIdentity.h"
#include "speakers/MeetingApps.h"
#include "windows/MeetingSnapshot.h"

namespace kelvora {
namespace {

TEST(LinuxAppIdentity, MapsLinuxNamesToTheIdentifiersTheRulesKnow) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> bundle;
    };
    const std::vector<Case> cases = {
        {{"zoom"}, "us.zoom.xos"},
        {{"Google-chrome", "google-chrome"}, "com.google.Chrome"},
        {{"Chromium"}, "com.google.Chrome"},
        {{"google-chrome-beta"}, "com.google.Chrome.beta"},
        {{"Microsoft-edge-dev"}, "com.microsoft.edgemac.Dev"},
        {{"brave-browser"}, "com.brave.Browser"},
        {{"teams-for-linux"}, "com.microsoft.teams2"},
        {{"Microsoft Teams - Preview"}, "com.microsoft.teams"},
        // The first known name wins, however far down the list.
        {{"crx_abc", "XTerm", "zoom"}, "us.zoom.xos"},
        // Unknown applications keep their own name as owner; nothing at all: no owner.
        {{"XTerm", "xterm"}, "XTerm"},
        {{"", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundleIdentifierForLinuxApp(c.names), c.bundle)
            << ::testing::PrintToString(c.names);
}

TEST(LinuxAppIdentity, EveryTableEntryIsAMeetingApplicationOfBothRuleSets) {
    for (const char* name :
         {"zoom", "teams", "teams-for-linux", "google-chrome", "chromium", "google-chrome-beta",
          "google-chrome-unstable", "microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev",
          "brave-browser", "vivaldi-stable", "opera"}) {
        const auto bundle = knownLinuxApp(name);
        ASSERT_TRUE(bundle) << name;
        EXPECT_TRUE(isMeetingBundle(*bundle)) << name;
        EXPECT_TRUE(classifyBundle(*bundle)) << name;
    }
}

TEST(LinuxAppIdentity, ReadsTheProcessNamesFromProc) {
    const auto names = processIdentityNames(static_cast<int>(::getpid()));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "kelvora_linuxdesktop_tests");  // the program's file name
    EXPECT_TRUE(processIdentityNames(0).empty());
    EXPECT_TRUE(processIdentityNames(-5).empty());
}

TEST(AtspiRoles, TableAndClassList) {
    EXPECT_EQ(axRoleForAtspiRole(ATSPI_ROLE_LABEL).role, "AXStaticText");
    EXPECT_EQ(axRoleForAtspiRole(ATSPI_ROLE_DOCUMENT_WEB).role, "AXWebArea");
    EXPECT_EQ(axRoleForAtspiRole(ATSPI_ROLE_FRAME).subrole, "AXStandardWindow");
    EXPECT_EQ(domClassList("  speaker\tactive  tile\n"),
              (std::vector<std::string>{"speaker", "active", "tile"}));
    EXPECT_TRUE(domClassList(" \t ").empty());
    EXPECT_EQ(axRoleForAtspiRole(-1).role, "AXUnknown");
    EXPECT_EQ(axRoleForAtspiRole(-1).subrole, "");
}

}  // namespace
}  // namespace kelvora
