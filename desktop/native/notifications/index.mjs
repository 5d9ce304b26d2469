// The ES-module entry: the addon that index.js loads, with its functions as named exports.

import notifications from './index.js';

export const { getSettings, requestAuthorization, bundleIdentifier } = notifications;
export default notifications;
