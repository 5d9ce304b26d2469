// An application's ES-module code using the package by named imports. Type-checked with
// --strict and run.

import notificationsDefault, {
  bundleIdentifier,
  getSettings,
  requestAuthorization,
} from '@kelvora/notifications';
import type { NotificationCallback, NotificationSettings } from '@kelvora/notifications';

if (notificationsDefault.getSettings !== getSettings) {
  throw new Error('default and named exports differ');
}

const results: Record<string, unknown> = { bundleIdentifier: bundleIdentifier() };

// @ts-expect-error an answer carries a value or an error, never both
const mixed: NotificationCallback<boolean> = (error: string, value: boolean) => void [error, value];
void mixed;

const onSettings: NotificationCallback<NotificationSettings> = (error, settings) => {
  results.getSettings = error === null ? [null, settings.alertSetting] : [error, settings ?? null];
  requestAuthorization((error, granted) => {
    results.requestAuthorization = error === null ? [null, granted] : [error, granted ?? null];
    console.log(JSON.stringify(results));
  });
};
getSettings(onSettings);
