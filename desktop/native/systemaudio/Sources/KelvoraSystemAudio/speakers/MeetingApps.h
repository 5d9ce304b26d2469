#pragma once
// The three meeting applications the speaker watcher reads, how a running application is
// recognised as one of them, and which of its windows are meetings. Fixed tables.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

enum class MeetingApp { zoom, teams, meet };

// "zoom", "teams" or "meet": the form written in output.
std::string_view rawValue(MeetingApp app);
// Exactly one of the three raw values, else nothing.
std::optional<MeetingApp> meetingAppFromRawValue(std::string_view text);

const std::set<std::string, std::less<>>& teamsBundles();
const std::set<std::string, std::less<>>& chromiumBundles();
const std::vector<std::string>& teamsNonMeetingPrefixes();

// Whole-text, case-sensitive; no bundle identifier is no meeting application.
std::optional<MeetingApp> classifyBundle(const std::optional<std::string>& bundleIdentifier);

// The title test of a window (title already taken by the text rule). For `meet` the window
// also needs a web area, which the caller looks for.
bool isMeetingWindowTitle(MeetingApp app, std::string_view title);

}  // namespace kelvora
