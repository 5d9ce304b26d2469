#pragma once
// UserNotifications: one header per class, included here.
#include <UserNotifications/UNNotificationSettings.h>
#include <UserNotifications/UNUserNotificationCenter.h>
