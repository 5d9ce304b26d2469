#pragma once
// A notification service whose every answer is scripted by the test: the bundle identifier,
// an exception from the center, settings or none, granted or not, and how the answer comes
// (on the calling thread, from another thread after a delay, or only when the test says).

#include <cstdint>
#include <optional>
#include <string>

#include "NotificationService.h"

namespace kelvora::sim {

enum class CenterKind { available, none, exception };
enum class AnswerMode { callingThread, otherThread, held };

struct SimNotificationConfig {
    std::optional<std::string> bundleIdentifier = "com.kelvora.desktop";
    CenterKind center = CenterKind::available;
    std::string exceptionName;
    std::string exceptionReason;
    std::optional<NotificationSettings> settings = NotificationSettings{2, 2};
    bool granted = true;
    // Handed to the request's handler beside the granted flag.
    std::optional<std::string> requestError;
    AnswerMode answer = AnswerMode::otherThread;
    std::uint32_t delayMs = 0;
    // A faulty system that runs a completion handler twice.
    bool answerTwice = false;
};

struct SimNotificationStats {
    std::int64_t bundleQueries = 0;
    std::int64_t centerQueries = 0;
    std::int64_t settingsRequests = 0;
    std::int64_t authorizationRequests = 0;
    std::int64_t lastOptions = -1;
    // Handler runs that have returned.
    std::int64_t answered = 0;
    std::int64_t held = 0;
    std::int64_t inFlight = 0;
};

// Replaces the script and zeroes the counters; answers already held stay held.
void configure(const SimNotificationConfig& config);
SimNotificationStats stats();
// Runs every held answer on one new thread and waits for it; returns how many ran.
std::int64_t answerHeld();
// Waits until no answering thread is running.
void settle();

}  // namespace kelvora::sim
