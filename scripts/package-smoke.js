'use strict';
// Runs the installed packages as a desktop application would: the client finds its helper,
// both addons load, and the one-shot modes, the microphone watcher and a short capture answer
// through the client. On a CI runner nobody grants a permission and there may be no audio
// device: a mode's own permission or no-device error, as the client reports it, counts as its
// answer. Run from a project that installed the three packages (scripts/package-smoke.sh).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const client = require('@kelvora/system-audio');
const glass = require('@kelvora/glass');
const notifications = require('@kelvora/notifications');

const failures = [];

async function check(name, run) {
  try {
    const note = await run();
    console.log(`ok   ${name}${note ? `: ${note}` : ''}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}: ${(error && error.stack) || error}`);
  }
}

// The error a mode may answer with on a runner, or the error itself.
function expected(error, codes) {
  if (error && codes.includes(error.code)) return `${error.code}, through the client`;
  throw error;
}

// Until the first event, or the helper's end.
function firstEvent(helper) {
  return new Promise((resolve, reject) => {
    helper.once('event', resolve);
    helper.once('exit', (status) => reject(new Error(`ended before a line: ${JSON.stringify(status)}`)));
  });
}

async function main() {
  await check('the helper of this platform is installed', () => {
    const file = client.helperPath();
    assert.equal(path.basename(path.dirname(file)), `${process.platform}-${process.arch}`);
    fs.accessSync(file, fs.constants.X_OK);
    return path.relative(process.cwd(), file);
  });

  await check('both addons load', () => {
    assert.equal(typeof glass.setGlassMask, 'function');
    assert.equal(typeof glass.preventActivation, 'function');
    assert.equal(typeof notifications.getSettings, 'function');
    const id = notifications.bundleIdentifier();
    assert.ok(id === null || typeof id === 'string');
  });

  await check('meetingWindows', async () => {
    try {
      const windows = await client.meetingWindows({ timeoutMs: 30000 });
      assert.ok(Array.isArray(windows));
      return `${windows.length} meeting window(s)`;
    } catch (error) {
      return expected(error, ['no_permission']);
    }
  });

  await check('captureWindow of a window that is not there', async () => {
    try {
      await client.captureWindow(2147483647, { expectTitle: 'no such window', timeoutMs: 30000 });
    } catch (error) {
      return expected(error, ['no_window', 'no_permission']);
    }
    throw new Error('captured a window that does not exist');
  });

  await check('watchMic', async () => {
    const watcher = client.watchMic();
    const first = await firstEvent(watcher);
    const status = await watcher.stop();
    assert.equal(first.event, 'mic');
    assert.ok(Array.isArray(first.users));
    assert.equal(status.code, 0);
    return `${first.users.length} process(es) on the microphone`;
  });

  await check('capture for 3 s', async () => {
    const capture = client.capture();
    const events = [];
    let samples = 0;
    capture.on('event', (event) => events.push(event));
    capture.on('chunk', (chunk) => {
      samples += chunk.length;
    });
    const timer = setTimeout(() => capture.stop(), 3000);
    const status = await capture.exited;
    clearTimeout(timer);
    const error = events.find((event) => event.event === 'error');
    if (error) {
      assert.equal(status.code, 1, JSON.stringify(status));
      return expected(error, ['tcc_denied', 'no_output_device', 'no_io']);
    }
    assert.ok(events.some((event) => event.event === 'started'), JSON.stringify(events));
    assert.ok(events.some((event) => event.event === 'stopped'), JSON.stringify(events));
    assert.equal(status.code, 0, JSON.stringify(status));
    return `${samples} samples at ${client.SAMPLE_RATE} Hz`;
  });

  if (failures.length > 0) {
    console.log(`package-smoke: ${failures.length} check(s) failed: ${failures.join(', ')}`);
    process.exit(1);
  }
  console.log('package-smoke: the installed packages work');
}

main().catch((error) => {
  console.log(`package-smoke: ${(error && error.stack) || error}`);
  process.exit(1);
});
