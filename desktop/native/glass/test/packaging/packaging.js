'use strict';
// The glass package as an application gets it (see test-support/packaging.js).

const path = require('node:path');
const { packagingTest } = require('../../../test-support/packaging.js');

packagingTest({
  root: path.resolve(__dirname, '..', '..'),
  name: '@kelvora/glass',
  binary: 'KelvoraGlass.node',
  // On a machine without AppKit windows every handle is foreign: both calls answer false.
  expected: () => ({ setGlassMask: false, removeMask: false, preventActivation: false }),
});
