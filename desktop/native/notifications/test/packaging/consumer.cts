// An application's CommonJS code using the package. Type-checked with --strict and run.

import notifications = require('@kelvora/notifications');

const results: Record<string, unknown> = { bundleIdentifier: notifications.bundleIdentifier() };
const id: string | null = notifications.bundleIdentifier();
void id;

try {
  // @ts-expect-error the callback is required
  notifications.getSettings();
} catch (error) {
  results.missingCallback = error instanceof TypeError ? error.message : error;
}

notifications.getSettings((error, settings) => {
  // @ts-expect-error settings may be undefined until the error is checked
  const unchecked = () => settings.authorizationStatus;
  void unchecked;
  if (error === null) {
    const status: number = settings.authorizationStatus;
    const alert: number = settings.alertSetting;
    results.getSettings = [status, alert];
  } else {
    const missing: undefined = settings;
    results.getSettings = [error, missing ?? null];
  }
  notifications.requestAuthorization((error, granted) => {
    if (error !== null) {
      results.requestAuthorization = [error, granted ?? null];
    } else {
      const yes: boolean = granted;
      results.requestAuthorization = [null, yes];
    }
    console.log(JSON.stringify(results));
  });
});
