'use strict';
// The shipped module as the desktop application loads it, through the package's entries.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { ADDON, SIM_ADDON, loadSim, firstAnswer, runNode } = require('./support');
const { PREBUILD, packageLayout } = require('./packageLayout');

const packageDir = path.resolve(__dirname, '..');

test('index.js loads the module from the package\'s prebuilds', () => {
  const installed = packageLayout();
  const addon = require(path.join(installed, 'index.js'));
  assert.equal(addon, require(ADDON));
});

test('index.mjs exports the same functions by name and as the default', async () => {
  const installed = packageLayout();
  const esm = await import(pathToFileURL(path.join(installed, 'index.mjs')).href);
  const addon = require(ADDON);
  assert.deepEqual(Object.keys(esm).sort(), [
    'bundleIdentifier',
    'default',
    'getSettings',
    'requestAuthorization',
  ]);
  for (const name of ['getSettings', 'requestAuthorization', 'bundleIdentifier']) {
    assert.equal(esm[name], addon[name], name);
  }
  assert.equal(esm.default, addon);
});

test('index.js names the place it looked when the module is missing', async () => {
  const installed = packageLayout({ withBinary: false });
  const missing = path.join(installed, PREBUILD);
  const run = await runNode(
    `try { require(${JSON.stringify(path.join(installed, 'index.js'))}); }
     catch (error) { console.log(error.code + '|' + error.message); }`,
  );
  assert.equal(
    run.stdout,
    `MODULE_NOT_FOUND|KelvoraNotifications.node not found; looked in: ${missing}\n`,
  );
});

test('package.json points at the entry and the typings', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  assert.ok(fs.existsSync(path.join(packageDir, pkg.main)));
  assert.ok(fs.existsSync(path.join(packageDir, pkg.types)));
  const typings = fs.readFileSync(path.join(packageDir, pkg.types), 'utf8');
  for (const name of ['getSettings', 'requestAuthorization', 'bundleIdentifier']) {
    assert.match(typings, new RegExp(`export function ${name}\\(`));
  }
});

test('exports exactly three enumerable, read-only, non-configurable methods', () => {
  for (const file of [ADDON, SIM_ADDON]) {
    const exported = file === ADDON ? require(ADDON) : loadSim().addon;
    const descriptors = Object.getOwnPropertyDescriptors(exported);
    assert.deepEqual(Object.keys(descriptors), [
      'getSettings',
      'requestAuthorization',
      'bundleIdentifier',
    ]);
    for (const [name, descriptor] of Object.entries(descriptors)) {
      assert.equal(typeof descriptor.value, 'function', name);
      assert.equal(descriptor.enumerable, true, name);
      assert.equal(descriptor.writable, false, name);
      assert.equal(descriptor.configurable, false, name);
    }
  }
});

test('without a main bundle: null identifier, and each call answers "no bundle identifier" later', async () => {
  const addon = require(ADDON);
  assert.equal(addon.bundleIdentifier(), null);
  assert.equal(addon.bundleIdentifier('ignored', 42), null);
  for (const start of [addon.getSettings, addon.requestAuthorization]) {
    let returned;
    const answer = firstAnswer((callback) => {
      returned = start(callback);
    });
    assert.equal(returned, undefined);
    assert.deepEqual(await answer, {
      self: undefined,
      args: ['no bundle identifier', undefined],
      afterReturn: true,
    });
  }
});
