// Typings of the ES-module entry (index.mjs): the same functions, by name and as the default.

import * as notifications from './index.js';

export { getSettings, requestAuthorization, bundleIdentifier } from './index.js';
export type { NotificationSettings, NotificationCallback } from './index.js';
export default notifications;
