'use strict';
// The package folder as npm installs it, around a module built elsewhere: the package's files
// copied, the binary linked in as prebuilds/<platform>-<arch>/KelvoraNotifications.node. The
// link keeps require()'s identity: the layout's module is the built file's module. Removed at
// exit.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { ADDON } = require('./support');

const root = path.resolve(__dirname, '..');
const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const PREBUILD = path.join(
  'prebuilds',
  `${process.platform}-${process.arch}`,
  'KelvoraNotifications.node',
);

function packageLayout({ withBinary = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvora-notifications-package-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  for (const file of ['package.json', ...pkg.files.filter((f) => !f.startsWith('prebuilds'))]) {
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  if (withBinary) {
    fs.mkdirSync(path.dirname(path.join(dir, PREBUILD)), { recursive: true });
    fs.symlinkSync(path.resolve(ADDON), path.join(dir, PREBUILD));
  }
  return dir;
}

module.exports = { root, pkg, PREBUILD, packageLayout };
