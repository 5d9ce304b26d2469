'use strict';
// A package as an application gets it: `cmake --install` of the build run into a staging
// area, the package's files and the binary installed for it copied into a staging copy of the
// package folder, `npm pack`, and the tarball installed offline into a new project. Every
// package checks the binary it ships (shippedBinaryTests); the addons' suites also type-check
// consumer files with `tsc --strict` and run them, once through require() and once through
// named ES-module imports, calling every function (packagingTest).
//
// Environment (set by CTest): KELVORA_BUILD_DIR, CMAKE_COMMAND, NPM, TSC; LD_PRELOAD and
// ASAN_OPTIONS in a sanitizer build reach only the runs of the consumers.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const repo = path.resolve(__dirname, '..', '..', '..');
const buildDir = process.env.KELVORA_BUILD_DIR || path.join(repo, 'build');
const cmake = process.env.CMAKE_COMMAND || 'cmake';
const npm = process.env.NPM || 'npm';
const tsc = process.env.TSC || path.join(repo, 'tools', 'node', 'node_modules', '.bin', 'tsc');

// npm and tsc are plain node programs; the sanitizer runtime is only for loading our module.
// npm works offline, with a cache of its own, and asks the registry nothing.
const toolEnv = {
  ...process.env,
  npm_config_offline: 'true',
  npm_config_update_notifier: 'false',
  npm_config_audit: 'false',
  npm_config_fund: 'false',
};
delete toolEnv.LD_PRELOAD;

function run(file, args, options = {}) {
  return execFileSync(file, args, { encoding: 'utf8', env: toolEnv, ...options });
}

// The file below `dir` whose path ends with `suffix`.
function findBelow(dir, suffix) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const child = path.join(dir, entry.name);
    if (!entry.isDirectory()) {
      if (child.endsWith(suffix)) return child;
      continue;
    }
    const found = findBelow(child, suffix);
    if (found) return found;
  }
  return null;
}

// Registers the hooks that stage, pack and install the package in the folder `root`, whose
// binary for this platform is at `binary` inside it (prebuilds/<platform>-<arch>/X.node,
// bin/<platform>-<arch>/KelvoraSystemAudio). The returned object is filled in before the
// tests run: `packed` (npm pack's account), `app` (the new project), `installed` (the binary
// there).
function installedPackage({ root, binary }) {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const [binaryFolder] = binary.split('/');
  const fixture = { pkg, binary };
  let tmp;

  before(() => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), `kelvora-${path.basename(root)}-packaging-`));
    const stage = path.join(tmp, 'stage');
    const destdir = path.join(tmp, 'destdir');
    toolEnv.npm_config_cache = path.join(tmp, 'npm-cache');
    fs.mkdirSync(stage);
    for (const file of ['package.json', 'README.md', ...pkg.files.filter((f) => !f.startsWith(binaryFolder))]) {
      fs.cpSync(path.join(root, file), path.join(stage, file), { recursive: true });
    }
    // The install rules write into the package folders of the source tree the build was
    // configured from; DESTDIR moves that into the staging area.
    run(cmake, ['--install', buildDir], { env: { ...toolEnv, DESTDIR: destdir } });
    const installed = findBelow(destdir, path.sep + path.join(path.basename(root), binary));
    assert.ok(installed, `cmake --install put no ${binary} into ${destdir}`);
    const folder = installed.slice(0, installed.length - binary.length + binaryFolder.length);
    fs.cpSync(folder, path.join(stage, binaryFolder), { recursive: true });

    [fixture.packed] = JSON.parse(run(npm, ['pack', '--json', '--pack-destination', tmp], { cwd: stage }));

    fixture.app = path.join(tmp, 'app');
    fs.mkdirSync(fixture.app);
    fs.writeFileSync(
      path.join(fixture.app, 'package.json'),
      JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }),
    );
    run(npm, ['install', path.join(tmp, fixture.packed.filename)], { cwd: fixture.app });
    fixture.installed = path.join(fixture.app, 'node_modules', pkg.name, binary);
  });

  after(() => {
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });
  return fixture;
}

// What every shipped binary must be: linked only to the system's libraries, and stripped,
// carrying neither symbols nor debug information nor a path of the machine that built it.
function shippedBinaryTests(fixture) {
  test('the installed binary needs only system libraries', { skip: process.platform !== 'linux' }, () => {
    const dynamic = run('readelf', ['-d', fixture.installed]);
    assert.doesNotMatch(dynamic, /\((RPATH|RUNPATH)\)/);
    const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map((m) => m[1]);
    assert.ok(needed.length > 0, dynamic);
    for (const line of run('ldd', [fixture.installed]).trim().split('\n')) {
      const resolved = line.match(/=>\s*(\S+)/);
      if (!resolved) continue; // the vDSO and the dynamic loader
      assert.match(resolved[1], /^\/(usr\/)?lib(64|32)?\//, line);
      assert.doesNotMatch(resolved[1], /kelvora/i, line);
    }
  });

  test('the installed binary is stripped', { skip: process.platform !== 'linux' }, () => {
    const sections = run('readelf', ['-S', '-W', fixture.installed]);
    assert.doesNotMatch(sections, /\s\.(symtab|debug_\w+)\s/);
    assert.match(sections, /\s\.dynsym\s/); // what the loader needs stays
  });

  // A sanitizer build records source paths for its reports (and keeps its assertions); it is
  // never shipped, so only the others are held to this.
  const sanitized = (process.env.KELVORA_SANITIZE || '') !== '';
  test('the installed binary names no path of the build', { skip: sanitized && 'a sanitizer build' }, () => {
    const bytes = fs.readFileSync(fixture.installed).toString('latin1');
    for (const dir of new Set([repo, fs.realpathSync(repo), buildDir, fs.realpathSync(buildDir)])) {
      assert.ok(!bytes.includes(dir), `${fixture.binary} contains ${dir}`);
    }
  });
}

// The addons: `name`, `binary` (the file name in prebuilds/<platform>-<arch>/);
// `expected(file)`: what the consumer prints when run as consumer.cjs or consumer.mjs.
function packagingTest({ root, name: NAME, binary: BINARY, expected }) {
  const prebuild = `prebuilds/${process.platform}-${process.arch}/${BINARY}`;
  const fixture = installedPackage({ root, binary: prebuild });
  assert.equal(fixture.pkg.name, NAME);

  test('the tarball holds the entry points, the typings and the one binary for this platform', () => {
    assert.deepEqual(fixture.packed.files.map((f) => f.path).sort(), [
      'README.md',
      'index.d.mts',
      'index.d.ts',
      'index.js',
      'index.mjs',
      'package.json',
      prebuild,
    ]);
  });

  shippedBinaryTests(fixture);

  test('the consumers type-check with tsc --strict and run through require() and import', () => {
    const { app } = fixture;
    for (const file of ['consumer.cts', 'consumer.mts']) {
      fs.copyFileSync(path.join(root, 'test', 'packaging', file), path.join(app, file));
    }
    fs.writeFileSync(
      path.join(app, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: {
          strict: true,
          module: 'nodenext',
          moduleResolution: 'nodenext',
          target: 'es2020',
          outDir: 'out',
          typeRoots: [path.join(repo, 'tools', 'node', 'node_modules', '@types')],
          types: ['node'],
        },
        files: ['consumer.cts', 'consumer.mts'],
      }),
    );
    try {
      run(tsc, ['-p', app]);
    } catch (error) {
      assert.fail(`tsc: ${error.stdout}${error.stderr}`);
    }

    for (const file of ['consumer.cjs', 'consumer.mjs']) {
      const out = execFileSync(process.execPath, [path.join(app, 'out', file)], {
        encoding: 'utf8',
        cwd: app,
      });
      assert.deepEqual(JSON.parse(out), expected(file), file);
    }
  });
}

module.exports = { installedPackage, shippedBinaryTests, packagingTest };
