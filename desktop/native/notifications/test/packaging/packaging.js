'use strict';
// The notifications package as an application gets it (see test-support/packaging.js).

const path = require('node:path');
const { packagingTest } = require('../../../test-support/packaging.js');

// Without a main bundle (every process here) there is no identifier and no center to ask.
const answer = ['no bundle identifier', null];
const expected = { bundleIdentifier: null, getSettings: answer, requestAuthorization: answer };
const thrown = { missingCallback: 'expected a callback' };

packagingTest({
  root: path.resolve(__dirname, '..', '..'),
  name: '@kelvora/notifications',
  binary: 'KelvoraNotifications.node',
  expected: (file) => (file === 'consumer.cjs' ? { ...expected, ...thrown } : expected),
});
