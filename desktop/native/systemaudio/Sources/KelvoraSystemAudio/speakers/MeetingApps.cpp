#include "speakers/MeetingApps.h"

namespace kelvora {

std::string_view rawValue(MeetingApp app) {
    switch (app) {
        case MeetingApp::zoom:
            return "zoom";
        case MeetingApp::teams:
            return "teams";
        case MeetingApp::meet:
            return "meet";
    }
    return "";
}

std::optional<MeetingApp> meetingAppFromRawValue(std::string_view text) {
    for (MeetingApp app : {MeetingApp::zoom, MeetingApp::teams, MeetingApp::meet}) {
        if (rawValue(app) == text) return app;
    }
    return std::nullopt;
}

const std::set<std::string, std::less<>>& teamsBundles() {
    static const auto* s =
        new std::set<std::string, std::less<>>{"com.microsoft.teams2", "com.microsoft.teams"};
    return *s;
}

const std::set<std::string, std::less<>>& chromiumBundles() {
    static const auto* s = new std::set<std::string, std::less<>>{
        "com.google.Chrome",         "com.google.Chrome.beta",  "com.google.Chrome.dev",
        "com.google.Chrome.canary",  "com.microsoft.edgemac",   "com.microsoft.edgemac.Beta",
        "com.microsoft.edgemac.Dev", "com.brave.Browser",       "company.thebrowser.Browser",
        "com.vivaldi.Vivaldi",       "com.operasoftware.Opera",
    };
    return *s;
}

const std::vector<std::string>& teamsNonMeetingPrefixes() {
    static const auto* v = new std::vector<std::string>{
        "Chat |",  "Activity |", "Calendar |", "Teams |", "Calls |",
        "Files |", "OneDrive |", "Copilot |",  "Apps |",
    };
    return *v;
}

std::optional<MeetingApp> classifyBundle(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return std::nullopt;
    const std::string& b = *bundleIdentifier;
    if (b == "us.zoom.xos") return MeetingApp::zoom;
    if (teamsBundles().count(b)) return MeetingApp::teams;
    if (chromiumBundles().count(b)) return MeetingApp::meet;
    return std::nullopt;
}

bool isMeetingWindowTitle(MeetingApp app, std::string_view title) {
    const auto startsWith = [&](std::string_view prefix) {
        return title.substr(0, prefix.size()) == prefix;
    };
    switch (app) {
        case MeetingApp::zoom:
            return startsWith("Zoom Meeting") || startsWith("Zoom Webinar");
        case MeetingApp::teams:
            for (const auto& p : teamsNonMeetingPrefixes()) {
                if (startsWith(p)) return false;
            }
            return true;
        case MeetingApp::meet:
            // Hyphen-minus or en dash, each followed by exactly the one space.
            return startsWith("Meet - ") || startsWith("Meet \u2013 ");
    }
    return false;
}

}  // namespace kelvora
