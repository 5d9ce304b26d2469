#pragma once
// The notifications seam: the application's main bundle and its notification center. The
// center answers on a thread of its own choosing, possibly the calling one, possibly never.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvora {

struct NotificationSettings {
    std::int64_t authorizationStatus = 0;
    std::int64_t alertSetting = 0;
};

// What the center throws when the system refuses to hand it out (the platform raises an
// exception with a name and a reason).
struct CenterException {
    std::string name;
    std::string reason;
};

// Alert, sound and badge.
inline constexpr std::int64_t AUTHORIZATION_OPTIONS = 7;

class NotificationCenter {
  public:
    // `settings` is null when the system answered without settings.
    using SettingsHandler = std::function<void(const NotificationSettings* settings)>;
    // `error` is the system's error text, if it handed one over.
    using RequestHandler = std::function<void(bool granted, const std::string* error)>;

    virtual ~NotificationCenter() = default;
    virtual void getNotificationSettings(SettingsHandler handler) = 0;
    virtual void requestAuthorization(std::int64_t options, RequestHandler handler) = 0;
};

class NotificationService {
  public:
    virtual ~NotificationService() = default;
    // The main bundle's identifier; absent when the process has no main bundle.
    virtual std::optional<std::string> bundleIdentifier() = 0;
    // The current center; null when the system gives none. May throw CenterException.
    virtual std::shared_ptr<NotificationCenter> currentNotificationCenter() = 0;
};

// The implementation this module was linked with: the platform's own in the shipped addon,
// the simulated one in the test module.
NotificationService& notificationService();

}  // namespace kelvora
