#pragma once
// Written from
// https://developer.apple.com/documentation/usernotifications/unusernotificationcenter.
// Checked against a copy of the SDK's UNUserNotificationCenter.h of the macOS 12 SDK or later
// (it deprecates the time-sensitive option in 12.0): the option bits, the nullable error of
// the authorization answer.
#include <Foundation/Foundation.h>
#include <UserNotifications/UNNotificationSettings.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
    UNAuthorizationOptionBadge = (1 << 0),
    UNAuthorizationOptionSound = (1 << 1),
    UNAuthorizationOptionAlert = (1 << 2),
};

API_AVAILABLE(macos(10.14))
@interface UNUserNotificationCenter : NSObject
+ (UNUserNotificationCenter*)currentNotificationCenter;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler;
- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings* settings))completionHandler;
@end

NS_ASSUME_NONNULL_END
