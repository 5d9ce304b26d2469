'use strict';
// capture() against the real helper under simulated devices: audio and events through
// device changes and a stall, each way the helper fails, stopping, and no helper left behind.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { capture, writeWav, HelperExitError } = require('..');
const { sim, builtHelper, stagedPackage, scenario, tempFile, alive, until, within, delay, runNode, eventsOf, joined } = require('./support');

const sine = { kind: 'sine', frequency: 440, level: 0.5 };

test('capture through a device switch and a stall: chunks, typed events, stop', async () => {
  const audio = capture(
    sim({
      audio: {
        devices: [{ uid: 'speakers', rate: 48000 }, { uid: 'headset', rate: 48000 }],
        tap: { signal: sine },
        events: [{ at: 0.5, defaultOutput: 'headset' }, { at: 1.2, stall: 3 }],
      },
    }),
  );
  const events = eventsOf(audio);
  let samples = 0;
  let chunks = 0;
  let peak = 0;
  const rebuilt = () => events.filter((e) => e.event === 'rebuilt').map((e) => e.reason);
  let status;
  for await (const chunk of audio) {
    assert.ok(chunk instanceof Int16Array);
    chunks++;
    samples += chunk.length;
    for (const s of chunk) peak = Math.max(peak, Math.abs(s));
    if (!status && rebuilt().includes('io_stalled')) status = audio.stop();
  }
  assert.deepEqual(await status, { code: 0, signal: null });
  assert.deepEqual(await audio.stop(), { code: 0, signal: null }, 'a second stop answers the same');
  assert.equal(audio.running, false);

  const names = events.map((e) => e.event);
  assert.equal(names[0], 'started', JSON.stringify(events));
  assert.equal(names.at(-1), 'stopped');
  assert.ok(!names.includes('raw') && !names.includes('unknown'), JSON.stringify(events));
  assert.deepEqual(rebuilt(), ['default_output_changed', 'io_stalled']);
  const [switched, stalled] = events.filter((e) => e.event === 'rebuilt');
  assert.equal(switched.outputRate, 48000);
  assert.equal(stalled.layout, 'interleaved');
  assert.equal(events[0].rateSource, 'stream');
  // Silence fills the stall, so the stream covers the whole run at 16 kHz.
  assert.ok(samples >= 16000 * 3, `${samples} samples in ${chunks} chunks`);
  assert.ok(peak > 8000, `peak ${peak}`);
});

test('each way the helper fails arrives as its error event and exit status', async (t) => {
  const cases = [
    ['no output device', { audio: { devices: [{ uid: 'a' }], defaultOutput: null } }, 'no_output_device', 1],
    ['macOS too old', { os: { version: '14.6' } }, 'unsupported_os', 1],
    ['tap refused', { audio: { faults: [{ op: 'createProcessTap', status: '!obj' }] } }, 'tap_create_failed', 1],
    ['no frames', { audio: { events: [{ at: 0, emptyBuffers: true }] } }, 'no_io', 1],
    ['bad scenario', '{"audio": {"devices": 3}}', 'simulation_invalid', 2],
  ];
  for (const [name, world, code, exitCode] of cases) {
    await t.test(name, async () => {
      const audio = capture(sim(world));
      const events = eventsOf(audio);
      const chunks = [];
      for await (const chunk of audio) chunks.push(chunk);
      assert.deepEqual(await audio.exited, { code: exitCode, signal: null });
      const errors = events.filter((e) => e.event === 'error');
      assert.equal(errors.length, 1, JSON.stringify(events));
      assert.equal(errors[0].code, code, errors[0].message);
      assert.equal(typeof errors[0].message, 'string');
      assert.equal(events.at(-1), errors[0]);
      if (code !== 'no_io') assert.equal(chunks.length, 0);
    });
  }
});

test('stop(Infinity) waits for the helper to end by itself', async () => {
  const audio = capture(sim({ audio: { tap: { signal: sine } } }));
  await within(new Promise((r) => audio.once('event', r)), 10000, 'the start');
  assert.deepEqual(await within(audio.stop(Infinity), 3000, 'stop(Infinity)'), { code: 0, signal: null });
});

test('a stop at once, before the helper is ready for it, is an ordinary stop', async () => {
  for (let i = 0; i < 3; i++) {
    const audio = capture(sim({ audio: { tap: { signal: sine } } }));
    const events = eventsOf(audio);
    // The loop ends normally: no truncated_stream or crash for a stop the client asked for.
    const reading = (async () => {
      for await (const step of audio) assert.ok(step instanceof Int16Array);
    })();
    assert.deepEqual(await within(audio.stop(), 5000, 'stop()'), { code: 0, signal: null });
    // "stopped" answers "started": a stop before the first frames writes neither.
    const names = events.map((e) => e.event);
    assert.ok(!names.includes('error'), JSON.stringify(events));
    assert.equal(names.includes('stopped'), names.includes('started'), JSON.stringify(events));
    if (names.includes('started')) assert.equal(names.at(-1), 'stopped');
    await within(reading, 1000, 'the end of the loop');
  }
});

test('leaving the loop early stops the helper; a slow reader loses nothing', async () => {
  const audio = capture({ ...sim({ audio: { tap: { signal: sine } } }), highWaterMark: 4096 });
  const all = [];
  audio.on('chunk', (c) => all.push(c));
  const taken = [];
  for await (const chunk of audio) {
    taken.push(chunk);
    // Far slower than the helper writes: the queue passes the mark and holds the helper back.
    await delay(30);
    if (taken.reduce((n, c) => n + c.length, 0) >= 16000) break;
  }
  const status = await within(audio.exited, 5000, 'the end of the helper after the loop');
  assert.deepEqual(status, { code: 0, signal: null });
  assert.ok(!alive(audio.pid));
  // The loop saw every sample, in order, however far behind it was.
  const seen = joined(taken);
  assert.deepEqual(seen, joined(all).subarray(0, seen.length));
});

test('a stop settles however much is queued for a reader that does not read', async (t) => {
  // Held back, with a second of audio waiting in the socket behind the queue.
  const heldBack = async (audio) => {
    await until(() => audio.child.stdout.isPaused(), 10000, 'the queue to pass the mark');
    await delay(1000);
  };
  await t.test('nobody iterates', async () => {
    const audio = capture({ ...sim({ audio: { tap: { signal: sine } } }), highWaterMark: 4096 });
    await heldBack(audio);
    assert.deepEqual(await within(audio.stop(), 3000, 'stop()'), { code: 0, signal: null });
    assert.ok(!alive(audio.pid));
  });
  await t.test('the loop is left after a slow step', async () => {
    const audio = capture({ ...sim({ audio: { tap: { signal: sine } } }), highWaterMark: 4096 });
    for await (const chunk of audio) {
      assert.ok(chunk.length > 0);
      await heldBack(audio);
      break;
    }
    assert.deepEqual(await within(audio.exited, 3000, 'the end after break'), { code: 0, signal: null });
  });
});

test('a reader that falls behind gets everything queued in one step and catches up', async () => {
  const audio = capture(sim({ audio: { tap: { signal: sine } } }));
  const chunks = [];
  audio.on('chunk', (c) => chunks.push(c));
  const steps = [];
  for await (const step of audio) {
    steps.push(step);
    if (steps.length === 4) break;
    await delay(500);
  }
  // After the first, each step holds the half second the loop body took.
  for (const step of steps.slice(1)) assert.ok(step.length >= 0.4 * 16000, `${step.length} samples`);
  // 'chunk' still comes once per chunk the helper wrote, and the steps are those chunks joined.
  assert.ok(chunks.length > 4 * steps.length, `${chunks.length} chunks`);
  assert.deepEqual(joined(steps), joined(chunks).subarray(0, joined(steps).length));
});

test('a helper killed mid-capture makes the iteration and writeWav fail with its status', async () => {
  const audio = capture(sim({ audio: { tap: { signal: sine } } }));
  audio.once('chunk', () => process.kill(audio.pid, 'SIGKILL'));
  const file = tempFile('killed.wav');
  await assert.rejects(within(writeWav(file, audio), 5000, 'writeWav'), (e) => {
    assert.ok(e instanceof HelperExitError);
    assert.equal(e.code, 'helper_crashed');
    assert.equal(e.signal, 'SIGKILL');
    assert.equal(e.exitCode, null);
    assert.deepEqual(e.status, { code: null, signal: 'SIGKILL' });
    return true;
  });
  assert.deepEqual(await audio.exited, { code: null, signal: 'SIGKILL' });
  // What arrived before the kill is in a complete file.
  const wav = fs.readFileSync(file);
  assert.ok(wav.length > 44);
  assert.equal(wav.readUInt32LE(40), wav.length - 44);
});

test('a WAV file that cannot be written ends the recording and the helper', async () => {
  const audio = capture(sim({ audio: { tap: { signal: sine } } }));
  await assert.rejects(within(writeWav(tempFile('no-such-folder/a.wav'), audio), 5000, 'writeWav'), { code: 'ENOENT' });
  assert.deepEqual(await within(audio.exited, 3000, 'the end of the helper'), { code: 0, signal: null });
});
