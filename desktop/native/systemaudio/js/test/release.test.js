'use strict';
// The package as it is released: `cmake --install build` stages the helper into it (stripped,
// no build paths), `npm pack` packs it, and the package installed from the tarball runs its
// own helper.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { installedPackage, shippedBinaryTests } = require('../../../test-support/packaging.js');
const { packageDir, scenario, runNode } = require('./support');

const helper = `bin/${process.platform}-${process.arch}/KelvoraSystemAudio`;
const fixture = installedPackage({ root: packageDir, binary: helper });

test('the tarball holds the entry points, the typings and the helper for this platform', () => {
  const modules = fs.readdirSync(path.join(packageDir, 'lib')).map((f) => `lib/${f}`);
  assert.deepEqual(
    fixture.packed.files.map((f) => f.path).sort(),
    ['README.md', helper, 'index.d.ts', 'index.js', 'index.mjs', ...modules, 'package.json'].sort(),
  );
  const mode = fixture.packed.files.find((f) => f.path === helper).mode;
  assert.equal(mode & 0o111, 0o111, 'the helper stays executable');
});

shippedBinaryTests(fixture);

test('the installed package runs its own helper', async () => {
  const script = path.join(fixture.app, 'windows.js');
  fs.writeFileSync(
    script,
    `const { meetingWindows, helperPath } = require('@kelvora/system-audio');
     meetingWindows({ sim: ${JSON.stringify(scenario({ screen: { windows: [] } }))} })
       .then((w) => console.log(JSON.stringify({ w, path: helperPath() })));`,
  );
  const result = await runNode([script], { cwd: fixture.app });
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), { w: [], path: fixture.installed });
});
