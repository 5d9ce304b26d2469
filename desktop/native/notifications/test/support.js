'use strict';
// Shared by the suites: where the built modules are, one-callback capture, and child runs.

const path = require('node:path');
const { spawn } = require('node:child_process');

const repo = path.resolve(__dirname, '..', '..', '..', '..');
const ADDON =
  process.env.KELVORA_NOTIFICATIONS_ADDON ||
  path.join(repo, 'build', 'addons', 'KelvoraNotifications.node');
const SIM_ADDON =
  process.env.KELVORA_NOTIFICATIONS_SIM_ADDON ||
  path.join(repo, 'build', 'desktop', 'native', 'notifications', 'KelvoraNotificationsSim.node');

// The test module, with the script back at its defaults.
function loadSim(config = {}) {
  const sim = require(SIM_ADDON);
  sim.configure(config);
  return sim;
}

// Calls `start(callback)` and resolves with the first call of the callback: its `this`, its
// arguments, and whether `start` had returned by then.
function firstAnswer(start) {
  return new Promise((resolve) => {
    let returned = false;
    start(function () {
      'use strict';
      resolve({ self: this, args: [...arguments], afterReturn: returned });
    });
    returned = true;
  });
}

// A child that ends through process.exit() skips the runtime's own teardown; a sanitizer
// build would then report the runtime's heap as leaked, which is not ours to check there.
function abruptExitEnv() {
  const asan = process.env.ASAN_OPTIONS;
  return asan ? { ASAN_OPTIONS: `${asan}:detect_leaks=0` } : {};
}

// Runs `script` in a fresh node with SIM set to the test module's path. Resolves with the
// exit status, the signal and both streams as text. A child that outlives `timeoutMs` is
// killed and reported with timedOut set.
function runNode(script, { env = {}, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script], {
      env: { ...process.env, SIM: SIM_ADDON, ADDON, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr, timedOut });
    });
  });
}

module.exports = { ADDON, SIM_ADDON, loadSim, firstAnswer, abruptExitEnv, runNode };
