'use strict';
// The package as a JavaScript developer meets it: its entry point, its exports and its typings.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));

test('the package entry point loads the addon, which exports its two functions only', () => {
  assert.equal(require.resolve(root), path.join(root, pkg.main));
  const glass = require(root);
  assert.deepEqual(Object.keys(glass).sort(), ['preventActivation', 'setGlassMask']);
  for (const name of Object.keys(glass)) {
    assert.equal(typeof glass[name], 'function');
    assert.equal(glass[name].name, name);
  }
});

test('the typings declare exactly what the addon exports', () => {
  const typings = fs.readFileSync(path.join(root, pkg.types), 'utf8');
  const declared = [...typings.matchAll(/^export function (\w+)\(/gm)].map((m) => m[1]).sort();
  assert.deepEqual(declared, Object.keys(require(root)).sort());
  assert.match(typings, /setGlassMask\(handle: Buffer, mask: GlassMask \| null\): boolean/);
  assert.match(typings, /preventActivation\(handle: Buffer\): boolean/);
});

test('a wrong KELVORA_GLASS_ADDON is reported by the loader, not silently replaced', () => {
  const { spawnSync } = require('node:child_process');
  const missing = path.join(__dirname, 'no-such-addon.node');
  const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(root)})`], {
    env: { ...process.env, KELVORA_GLASS_ADDON: missing },
    encoding: 'utf8',
  });
  assert.notEqual(child.status, 0);
  assert.match(child.stderr, /no-such-addon\.node/);
});
