// Which running applications are meeting applications, and which of their windows are
// meetings.

#include <gtest/gtest.h>

#include "speakers/MeetingApps.h"

namespace kelvora {
namespace {

TEST(MeetingApps, BundleIdentifiersAreMatchedWholeAndCaseSensitively) {
    struct Case {
        std::optional<std::string> bundle;
        std::optional<MeetingApp> app;
    };
    const std::vector<Case> cases = {
        {"us.zoom.xos", MeetingApp::zoom},
        {"com.microsoft.teams2", MeetingApp::teams},
        {"com.microsoft.teams", MeetingApp::teams},
        {"com.google.Chrome", MeetingApp::meet},
        {"com.google.Chrome.canary", MeetingApp::meet},
        {"com.microsoft.edgemac.Dev", MeetingApp::meet},
        {"company.thebrowser.Browser", MeetingApp::meet},
        {"com.operasoftware.Opera", MeetingApp::meet},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"com.google.chrome", std::nullopt},
        {"us.zoom.xos.helper", std::nullopt},
        {"us.zoom", std::nullopt},
        {"com.microsoft.teams3", std::nullopt},
        {"org.mozilla.firefox", std::nullopt},
        {"com.apple.Safari", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyBundle(c.bundle), c.app) << c.bundle.value_or("(none)");
    EXPECT_EQ(chromiumBundles().size(), 11u);
    EXPECT_EQ(teamsBundles().size(), 2u);
}

TEST(MeetingApps, RawValuesRoundTripAndNothingElseParses) {
    for (auto app : {MeetingApp::zoom, MeetingApp::teams, MeetingApp::meet})
        EXPECT_EQ(meetingAppFromRawValue(rawValue(app)), app);
    EXPECT_EQ(rawValue(MeetingApp::meet), "meet");
    for (const char* text : {"", "Zoom", "zoom ", "chrome", "MEET"})
        EXPECT_FALSE(meetingAppFromRawValue(text)) << text;
}

TEST(MeetingApps, WindowTitleTests) {
    struct Case {
        MeetingApp app;
        std::string title;
        bool meeting;
    };
    const std::vector<Case> cases = {
        {MeetingApp::zoom, "Zoom Meeting", true},
        {MeetingApp::zoom, "Zoom Meeting 40-Minutes", true},
        {MeetingApp::zoom, "Zoom Webinar", true},
        {MeetingApp::zoom, "Zoom", false},
        {MeetingApp::zoom, "zoom meeting", false},
        {MeetingApp::zoom, "", false},
        {MeetingApp::teams, "", true},
        {MeetingApp::teams, "Weekly sync | Microsoft Teams", true},
        {MeetingApp::teams, "Calendar", true},
        {MeetingApp::teams, "Calendar | Microsoft Teams", false},
        {MeetingApp::teams, "Chat | Ana", false},
        {MeetingApp::teams, "Activity |", false},
        {MeetingApp::teams, "Teams | General", false},
        {MeetingApp::teams, "Calls | History", false},
        {MeetingApp::teams, "Files |", false},
        {MeetingApp::teams, "OneDrive | x", false},
        {MeetingApp::teams, "Copilot | x", false},
        {MeetingApp::teams, "Apps | x", false},
        {MeetingApp::teams, "Chat|Ana", true},
        {MeetingApp::meet, "Meet - abc-defg-hij", true},
        {MeetingApp::meet, "Meet \xE2\x80\x93 abc-defg-hij", true},
        {MeetingApp::meet, "Meet - ", true},
        {MeetingApp::meet, "Meet -abc", false},
        {MeetingApp::meet,
         "Meet \xE2\x80\x93"
         "abc",
         false},
        {MeetingApp::meet, "Meet  - abc", false},
        {MeetingApp::meet, "Meet \xE2\x80\x94 abc", false},  // em dash
        {MeetingApp::meet, "Google Meet - abc", false},
        {MeetingApp::meet, "Inbox - Meet - abc", false},
        {MeetingApp::meet, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMeetingWindowTitle(c.app, c.title), c.meeting)
            << rawValue(c.app) << " [" << c.title << "]";
    }
}

}  // namespace
}  // namespace kelvora
