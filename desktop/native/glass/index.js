'use strict';
// Loads the addon built for this platform and architecture, from the package's own
// prebuilds/<platform>-<arch>/. Nothing else is ever loaded: a missing binary is an error that
// says where it was looked for.

var fs = require('fs');
var path = require('path');

var ADDON = 'KelvoraGlass.node';
var file = path.join(__dirname, 'prebuilds', process.platform + '-' + process.arch, ADDON);

if (!fs.existsSync(file)) {
  var error = new Error(ADDON + ' not found; looked in: ' + file);
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}

module.exports = require(file);
