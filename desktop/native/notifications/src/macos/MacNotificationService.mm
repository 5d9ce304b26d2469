// The notifications seam on UserNotifications and the main bundle. The center answers on
// threads of the system's choosing; the handlers only hand the answer to the addon's own
// handler, which takes it back to JavaScript through a thread-safe function.

#include <Foundation/Foundation.h>
#include <UserNotifications/UserNotifications.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "NotificationService.h"

namespace kelvora {
namespace {

// The options the addon asks for, written down as a number in portable code.
static_assert(AUTHORIZATION_OPTIONS == (UNAuthorizationOptionAlert | UNAuthorizationOptionSound |
                                        UNAuthorizationOptionBadge));

std::string utf8(NSString* text) {
    const char* bytes = text != nil ? text.UTF8String : nullptr;
    return bytes != nullptr ? std::string(bytes) : std::string();
}

class MacNotificationCenter final : public NotificationCenter {
  public:
    explicit MacNotificationCenter(UNUserNotificationCenter* center) : center_(center) {}

    void getNotificationSettings(SettingsHandler handler) override {
        [center_ getNotificationSettingsWithCompletionHandler:^(UNNotificationSettings* settings) {
          if (settings == nil) {
              handler(nullptr);
              return;
          }
          const NotificationSettings values{static_cast<std::int64_t>(settings.authorizationStatus),
                                            static_cast<std::int64_t>(settings.alertSetting)};
          handler(&values);
        }];
    }

    void requestAuthorization(std::int64_t options, RequestHandler handler) override {
        [center_ requestAuthorizationWithOptions:static_cast<UNAuthorizationOptions>(options)
                               completionHandler:^(BOOL granted, NSError* error) {
                                 if (error == nil) {
                                     handler(granted ? true : false, nullptr);
                                     return;
                                 }
                                 const std::string text = utf8(error.localizedDescription);
                                 handler(granted ? true : false, &text);
                               }];
    }

  private:
    UNUserNotificationCenter* center_;
};

class MacNotificationService final : public NotificationService {
  public:
    std::optional<std::string> bundleIdentifier() override {
        @autoreleasepool {
            NSString* identifier = NSBundle.mainBundle.bundleIdentifier;
            if (identifier == nil) return std::nullopt;
            return utf8(identifier);
        }
    }

    std::shared_ptr<NotificationCenter> currentNotificationCenter() override {
        // The system raises an Objective-C exception when the process may not have a center;
        // it is turned into our own exception outside the handler.
        std::optional<CenterException> raised;
        UNUserNotificationCenter* center = nil;
        @try {
            center = [UNUserNotificationCenter currentNotificationCenter];
        } @catch (NSException* exception) {
            // As "%@" writes them: a missing reason reads "(null)".
            NSString* reason = exception.reason;
            raised = CenterException{utf8(exception.name), reason != nil ? utf8(reason) : "(null)"};
        }
        if (raised) throw *raised;
        if (center == nil) return nullptr;
        return std::make_shared<MacNotificationCenter>(center);
    }
};

}  // namespace

NotificationService& notificationService() {
    // Never destroyed: a system thread may still answer while the process exits.
    static auto* service = new MacNotificationService;
    return *service;
}

}  // namespace kelvora
