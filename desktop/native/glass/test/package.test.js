'use strict';
// The package as a JavaScript developer meets it: its entry points, its exports and its typings.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const { root, pkg, PREBUILD, packageLayout } = require('./packageLayout.js');
const { sim, framedWindow, options } = require('./sim.js');

const installed = packageLayout();

test('the package entry point loads the addon, which exports its two functions only', () => {
  assert.equal(require.resolve(installed), path.join(installed, pkg.main));
  const glass = require(installed);
  assert.deepEqual(Object.keys(glass).sort(), ['preventActivation', 'setGlassMask']);
  for (const name of Object.keys(glass)) {
    assert.equal(typeof glass[name], 'function');
    assert.equal(glass[name].name, name);
  }
});

test('the ES-module entry exports the same functions by name and as the default', async () => {
  const glass = require(installed);
  const esm = await import(pathToFileURL(path.join(installed, 'index.mjs')).href);
  assert.deepEqual(Object.keys(esm).sort(), ['default', 'preventActivation', 'setGlassMask']);
  assert.equal(esm.setGlassMask, glass.setGlassMask);
  assert.equal(esm.preventActivation, glass.preventActivation);
  assert.equal(esm.default, glass);
});

test('the typings declare exactly what the addon exports', () => {
  const typings = fs.readFileSync(path.join(root, pkg.types), 'utf8');
  const declared = [...typings.matchAll(/^export function (\w+)\(/gm)].map((m) => m[1]).sort();
  assert.deepEqual(declared, Object.keys(require(installed)).sort());
  assert.match(typings, /setGlassMask\(handle: Buffer, mask: GlassMask \| null\): boolean/);
  assert.match(typings, /preventActivation\(handle: Buffer\): boolean/);
});

test('a missing binary is reported by the loader, naming where it looked', () => {
  const { spawnSync } = require('node:child_process');
  const empty = packageLayout({ withBinary: false });
  const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(empty)})`], {
    encoding: 'utf8',
  });
  assert.notEqual(child.status, 0);
  assert.ok(child.stderr.includes(path.join(empty, PREBUILD)), child.stderr);
  assert.match(child.stderr, /MODULE_NOT_FOUND/);
});

test('the shipped addon holds no simulated world: a simulated view is a foreign handle', () => {
  sim.reset();
  const glass = require(installed);
  const { window, views } = framedWindow();
  const before = sim.stats().calls;
  assert.equal(glass.setGlassMask(views.content, options()), false);
  assert.equal(glass.setGlassMask(views.content, null), false);
  assert.equal(glass.preventActivation(views.content), false);
  assert.equal(sim.stats().calls, before);
  assert.equal(sim.maskOf(views.glass), null);
  assert.equal(sim.boolSent(window, '_setPreventsActivation:'), undefined);
});
