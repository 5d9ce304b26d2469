'use strict';
// Shared by the suites: the built helper, the package staged as an application installs it,
// scenario files, and the child processes the suites start.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const packageDir = path.resolve(__dirname, '..');
const repoRoot = path.resolve(packageDir, '..', '..', '..', '..');
const builtHelper =
  process.env.KELVORA_SYSTEM_AUDIO_HELPER || path.join(repoRoot, 'build', 'bin', 'KelvoraSystemAudio');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvora-system-audio-js-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

let staged = null;
// A directory with node_modules/@kelvora/system-audio holding the files the package ships
// ("files" of package.json) and the built helper at bin/<platform>-<arch>/.
function stagedPackage() {
  if (staged) return staged;
  const root = path.join(scratch, 'app');
  const dir = path.join(root, 'node_modules', '@kelvora', 'system-audio');
  fs.mkdirSync(dir, { recursive: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  fs.copyFileSync(path.join(packageDir, 'package.json'), path.join(dir, 'package.json'));
  for (const entry of manifest.files) {
    if (entry.startsWith('bin')) continue;
    fs.cpSync(path.join(packageDir, entry), path.join(dir, entry), { recursive: true });
  }
  const bin = path.join(dir, 'bin', `${process.platform}-${process.arch}`);
  fs.mkdirSync(bin, { recursive: true });
  fs.copyFileSync(builtHelper, path.join(bin, 'KelvoraSystemAudio'));
  fs.chmodSync(path.join(bin, 'KelvoraSystemAudio'), 0o755);
  staged = { root, dir };
  return staged;
}

let scenarios = 0;
function scenario(object) {
  const file = path.join(scratch, `scenario-${++scenarios}.json`);
  fs.writeFileSync(file, typeof object === 'string' ? object : JSON.stringify(object));
  return file;
}

function tempFile(name) {
  return path.join(scratch, name);
}

// The options every suite passes: the built helper and a scenario.
function sim(object) {
  return { helperPath: builtHelper, sim: scenario(object) };
}

// Whether a process is still running: one that has ended but is not reaped yet (a helper of a
// terminated worker, whose thread can no longer reap it) counts as gone.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return true;
  }
}

async function until(test, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The promise's value, or a failure after timeoutMs: a fault that hangs fails the test in
// seconds instead of at the suite's timeout.
async function within(promise, timeoutMs, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${timeoutMs} ms`)), timeoutMs);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An executable standing in for the helper: fake-helper.js with one behaviour.
function fakeHelper(behaviour) {
  const file = path.join(scratch, `fake-${behaviour.replace(/[^a-z0-9-]/gi, '_')}`);
  const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  fs.writeFileSync(
    file,
    // Its PID in $FAKE_PID_FILE when set, for calls that do not tell it.
    '#!/bin/sh\n[ -z "$FAKE_PID_FILE" ] || echo $$ > "$FAKE_PID_FILE"\n' +
      `exec ${quote(process.execPath)} ${quote(path.join(__dirname, 'fake-helper.js'))} ${quote(behaviour)} "$@"\n`,
  );
  fs.chmodSync(file, 0o755);
  return file;
}

// A helper a failed test leaves running would keep the suite's process alive.
function endAfter(t, helper) {
  t.after(() => {
    if (helper.running) helper.child.kill('SIGKILL');
  });
  return helper;
}

// Runs node on a script file; resolves with its exit and output.
function runNode(args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (b) => (stdout += b));
    child.stderr.on('data', (b) => (stderr += b));
    child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr, child }));
    if (options.onSpawn) options.onSpawn(child);
  });
}

// Collects a helper's 'event's until it exits.
function eventsOf(helper) {
  const events = [];
  helper.on('event', (e) => events.push(e));
  return events;
}

// The samples of several Int16Arrays, one after another.
function joined(chunks) {
  const all = new Int16Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

module.exports = {
  joined,
  packageDir,
  repoRoot,
  builtHelper,
  scratch,
  stagedPackage,
  scenario,
  tempFile,
  sim,
  alive,
  until,
  within,
  delay,
  fakeHelper,
  endAfter,
  runNode,
  eventsOf,
};
