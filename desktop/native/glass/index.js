'use strict';
// Loads the native addon: the file named by KELVORA_GLASS_ADDON when set, else the one the
// repository's build puts in build/addons/.

const path = require('node:path');

const addonPath =
  process.env.KELVORA_GLASS_ADDON ||
  path.resolve(__dirname, '..', '..', '..', 'build', 'addons', 'KelvoraGlass.node');

module.exports = require(addonPath);
