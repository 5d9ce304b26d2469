#pragma once
// Written from https://developer.apple.com/documentation/usernotifications/unnotificationsettings.
// Checked against a copy of the SDK's UNNotificationSettings.h of the macOS 12 SDK or later
// (it has the 12.0 settings): the status and setting values, NSInteger enumerations, the
// properties atomic on macOS (NS_NONATOMIC_IOSONLY). UNAuthorizationStatusEphemeral is not
// available on macOS and is left out.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, UNAuthorizationStatus) {
    UNAuthorizationStatusNotDetermined = 0,
    UNAuthorizationStatusDenied = 1,
    UNAuthorizationStatusAuthorized = 2,
    UNAuthorizationStatusProvisional = 3,
};

typedef NS_ENUM(NSInteger, UNNotificationSetting) {
    UNNotificationSettingNotSupported = 0,
    UNNotificationSettingDisabled = 1,
    UNNotificationSettingEnabled = 2,
};

API_AVAILABLE(macos(10.14))
@interface UNNotificationSettings : NSObject <NSCopying, NSSecureCoding>
@property(readonly) UNAuthorizationStatus authorizationStatus;
@property(readonly) UNNotificationSetting alertSetting;
@end

NS_ASSUME_NONNULL_END
