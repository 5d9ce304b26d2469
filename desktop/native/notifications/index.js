'use strict';
// Loads KelvoraNotifications.node: from KELVORA_NOTIFICATIONS_ADDON when set, else beside
// this file (a packaged application), else from the repository's build/addons.

const fs = require('node:fs');
const path = require('node:path');

const ADDON = 'KelvoraNotifications.node';

function candidates() {
  const fromEnv = process.env.KELVORA_NOTIFICATIONS_ADDON;
  if (fromEnv) return [path.resolve(fromEnv)];
  return [
    path.join(__dirname, ADDON),
    path.resolve(__dirname, '..', '..', '..', 'build', 'addons', ADDON),
  ];
}

function load() {
  const tried = candidates();
  const found = tried.find((file) => fs.existsSync(file));
  if (!found) {
    const error = new Error(`${ADDON} not found; looked in: ${tried.join(', ')}`);
    error.code = 'MODULE_NOT_FOUND';
    throw error;
  }
  return require(found);
}

module.exports = load();
