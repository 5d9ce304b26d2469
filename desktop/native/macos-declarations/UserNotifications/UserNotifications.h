#pragma once
// Written from https://developer.apple.com/documentation/usernotifications.
// UserNotifications: one header per class, included here.
#include <UserNotifications/UNNotificationSettings.h>
#include <UserNotifications/UNUserNotificationCenter.h>
