/**
 * The application's notification permission and bundle identifier.
 *
 * The permission functions answer once, later, through an error-first callback: either
 * `(null, value)` or `(message, undefined)`, always after the call has returned, with `this`
 * undefined. A call keeps the event loop alive until the system answers.
 */

/** The system's notification settings, passed on unchanged as integers. */
export interface NotificationSettings {
  /** The system's authorization status value. */
  authorizationStatus: number;
  /** The system's alert setting value. */
  alertSetting: number;
}

/**
 * An error-first answer: `(null, value)` on success, or `(message, undefined)` with a text
 * such as "no bundle identifier", "no settings", "<name>: <reason>" or "unknown error".
 * Checking `error === null` (or `!== null`) narrows `value` to `T` (or `undefined`).
 */
export type NotificationCallback<T> = (
  this: void,
  ...answer: [error: null, value: T] | [error: string, value: undefined]
) => void;

/**
 * Reads the notification settings.
 * @throws {TypeError} "expected a callback" when `callback` is not a function.
 */
export function getSettings(callback: NotificationCallback<NotificationSettings>): void;

/**
 * Asks for permission to show alerts, play sounds and badge the icon. `granted` is false
 * when the user declined or the request failed.
 * @throws {TypeError} "expected a callback" when `callback` is not a function.
 */
export function requestAuthorization(callback: NotificationCallback<boolean>): void;

/** The main bundle's identifier, or null when the process has none. Arguments are ignored. */
export function bundleIdentifier(): string | null;
