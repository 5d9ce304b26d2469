#include "windows/MeetingSnapshot.h"

#include <cmath>

#include "core/Events.h"
#include "core/JsonLine.h"

namespace kelvora {

bool isMeetingBundle(std::string_view bundleIdentifier) {
    // Bundle identifiers are ASCII (letters, digits, hyphens, periods); bytes above 0x7F are
    // left alone so nothing else can turn into a prefix.
    std::string lower(bundleIdentifier);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view prefix : snapshotBundles) {
        if (std::string_view(lower).starts_with(prefix)) return true;
    }
    return false;
}

void failSnapshot(Dispatch& dispatch, int fd, std::string_view code) {
    std::string line;
    JsonLine(line).beginObject().member("event", "error").member("code", code).endObject();
    line += '\n';
    writeAll(fd, line.data(), line.size());
    endProcess(dispatch, 1);
}

ShareableContent shareableContent(Platform& platform, int fd) {
    auto screen = platform.screen;
    auto outcome =
        blocking<ShareableContent>(*platform.dispatch, [screen](Completion<ShareableContent> done) {
            screen->getShareableContent(std::move(done));
        });
    if (!outcome.ok()) failSnapshot(*platform.dispatch, fd, "no_permission");
    return std::move(outcome.value());
}

std::int64_t truncatePoints(double points) {
    // 2^63 is exact as a double; anything at or beyond it cannot be converted directly.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(points)) return 0;
    if (points >= kLimit) return INT64_MAX;
    if (points <= -kLimit) return INT64_MIN;
    return static_cast<std::int64_t>(points);
}

std::string windowsLine(const ShareableContent& content) {
    std::string line;
    JsonLine json(line);
    json.beginObject().member("event", "windows").beginArray("windows");
    for (const auto& w : content.windows) {
        if (!w.owningApplication) continue;
        if (!isMeetingBundle(w.owningApplication->bundleIdentifier)) continue;
        if (!w.isOnScreen) continue;
        json.beginObject()
            .member("id", std::int64_t{w.windowID})
            .member("bundleId", w.owningApplication->bundleIdentifier)
            .member("title", w.title ? std::string_view(*w.title) : std::string_view())
            .member("x", truncatePoints(w.frame.x))
            .member("y", truncatePoints(w.frame.y))
            // Width and height are read as the size of the standardised rectangle: never
            // negative.
            .member("width", truncatePoints(std::fabs(w.frame.width)))
            .member("height", truncatePoints(std::fabs(w.frame.height)))
            .endObject();
    }
    json.endArray().endObject();
    line += '\n';
    return line;
}

void listMeetingWindows(Platform& platform, int fd) {
    const ShareableContent content = shareableContent(platform, fd);
    const std::string line = windowsLine(content);
    writeAll(fd, line.data(), line.size());
    endProcess(*platform.dispatch, 0);
}

void runMeetingWindows(Platform& platform) {
    listMeetingWindows(platform, 1);
}

}  // namespace kelvora
