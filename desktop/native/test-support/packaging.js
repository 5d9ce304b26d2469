'use strict';
// The package as an application gets it: the build's install rule run into a staging copy of
// the package folder, `npm pack`, the tarball installed offline into a new project, then the
// consumer files there type-checked with `tsc --strict` and run, once through require() and
// once through named ES-module imports, calling every function.
//
// Environment (set by CTest): KELVORA_BUILD_DIR, CMAKE_COMMAND, NPM, TSC; LD_PRELOAD and
// ASAN_OPTIONS in a sanitizer build reach only the runs of the consumers.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// `root`: the package folder; `name`, `component` (of the install rule), `binary`;
// `expected(file)`: what the consumer prints when run as consumer.cjs or consumer.mjs.
function packagingTest({ root, name: NAME, component: COMPONENT, binary: BINARY, expected }) {
  const repo = path.resolve(root, '..', '..', '..');
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const buildDir = process.env.KELVORA_BUILD_DIR || path.join(repo, 'build');
  const cmake = process.env.CMAKE_COMMAND || 'cmake';
  const npm = process.env.NPM || 'npm';
  const tsc = process.env.TSC || path.join(repo, 'tools', 'node', 'node_modules', '.bin', 'tsc');
  const prebuild = `prebuilds/${process.platform}-${process.arch}/${BINARY}`;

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

  let tmp;
  let app;
  let packed;

  // The package folder's prebuilds/ below DESTDIR, wherever the build placed the source tree.
  function findPrebuilds(dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      const child = path.join(dir, entry.name);
      const found = entry.name === 'prebuilds' ? child : findPrebuilds(child);
      if (found) return found;
    }
    return null;
  }

  function run(file, args, options = {}) {
    return execFileSync(file, args, { encoding: 'utf8', env: toolEnv, ...options });
  }

  before(() => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), `kelvora-${COMPONENT}-packaging-`));
    const stage = path.join(tmp, 'stage');
    const destdir = path.join(tmp, 'destdir');
    toolEnv.npm_config_cache = path.join(tmp, 'npm-cache');
    fs.mkdirSync(stage);
    const packageFiles = pkg.files.filter((f) => !f.startsWith('prebuilds'));
    for (const file of ['package.json', 'README.md', ...packageFiles]) {
      fs.copyFileSync(path.join(root, file), path.join(stage, file));
    }
    // The install rule writes into the package folder; DESTDIR moves that into the staging area.
    run(cmake, ['--install', buildDir, '--component', COMPONENT], {
      env: { ...toolEnv, DESTDIR: destdir },
    });
    fs.cpSync(findPrebuilds(destdir), path.join(stage, 'prebuilds'), { recursive: true });

    [packed] = JSON.parse(run(npm, ['pack', '--json', '--pack-destination', tmp], { cwd: stage }));

    app = path.join(tmp, 'app');
    fs.mkdirSync(app);
    fs.writeFileSync(
      path.join(app, 'package.json'),
      JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }),
    );
    run(npm, ['install', path.join(tmp, packed.filename)], { cwd: app });
  });

  after(() => {
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('the tarball holds the entry points, the typings and the one binary for this platform', () => {
    assert.deepEqual(packed.files.map((f) => f.path).sort(), [
      'README.md',
      'index.d.mts',
      'index.d.ts',
      'index.js',
      'index.mjs',
      'package.json',
      prebuild,
    ]);
  });

  test('the installed binary needs only system libraries', { skip: process.platform !== 'linux' }, () => {
    const binary = path.join(app, 'node_modules', NAME, prebuild);
    const dynamic = run('readelf', ['-d', binary]);
    assert.doesNotMatch(dynamic, /\((RPATH|RUNPATH)\)/);
    const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map((m) => m[1]);
    assert.ok(needed.length > 0, dynamic);
    for (const line of run('ldd', [binary]).trim().split('\n')) {
      const resolved = line.match(/=>\s*(\S+)/);
      if (!resolved) continue; // the vDSO and the dynamic loader
      assert.match(resolved[1], /^\/(usr\/)?lib(64|32)?\//, line);
      assert.doesNotMatch(resolved[1], /kelvora/i, line);
    }
  });

  test('the consumers type-check with tsc --strict and run through require() and import', () => {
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

module.exports = { packagingTest };
