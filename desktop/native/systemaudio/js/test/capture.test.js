'use strict';
// capture() against the real helper under simulated devices: audio and events through
// device changes and a stall, each way the helper fails, stopping, and no helper left behind.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { capture } = require('..');
const { sim, builtHelper, stagedPackage, scenario, tempFile, alive, until, runNode, eventsOf } = require('./support');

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

test('a helper that cannot be found is a clear error, not a spawned nothing', async () => {
  const missing = path.join(path.dirname(builtHelper), 'NoSuchHelper');
  assert.throws(() => capture({ helperPath: missing }), (e) => e.code === 'helper_missing' && e.message.includes(missing));
});

test('leaving the loop early stops the helper; a slow reader loses nothing', async () => {
  const audio = capture({ ...sim({ audio: { tap: { signal: sine } } }), highWaterMark: 4096 });
  const all = [];
  audio.on('chunk', (c) => all.push(c));
  const taken = [];
  for await (const chunk of audio) {
    taken.push(chunk);
    // Far slower than the helper writes: the pipe holds it back.
    await new Promise((r) => setTimeout(r, 30));
    if (taken.reduce((n, c) => n + c.length, 0) >= 16000) break;
  }
  const status = await audio.exited;
  assert.deepEqual(status, { code: 0, signal: null });
  assert.ok(!alive(audio.pid));
  // The loop saw every chunk, in order, however far behind it was.
  assert.ok(all.length >= taken.length);
  taken.forEach((chunk, i) => assert.equal(chunk, all[i], `chunk ${i}`));
});

test('the helper never outlives the program that started it', async (t) => {
  const { root } = stagedPackage();
  const world = scenario({ audio: { tap: { signal: sine } } });
  const script = path.join(root, 'parent.js');
  fs.writeFileSync(
    script,
    `const { capture } = require('@kelvora/system-audio');
     const audio = capture({ sim: ${JSON.stringify(world)} });
     audio.once('event', () => {
       console.log(audio.pid);
       const how = process.argv[2];
       if (how === 'exit') process.exit(3);
       if (how === 'throw') throw new Error('boom');
       if (how === 'reject') Promise.reject(new Error('boom'));
       if (how === 'handled') process.on('SIGTERM', () => {
         // The application's own handler runs with the helper still there.
         console.error(audio.running ? 'helper running' : 'helper gone');
         setTimeout(() => process.exit(4), 100);
       });
     });
     setInterval(() => {}, 1000);`,
  );
  const cases = [
    ['process.exit', 'exit', (r) => r.code === 3],
    ['an uncaught exception', 'throw', (r) => r.code === 1],
    ['an unhandled rejection', 'reject', (r) => r.code === 1],
    ['SIGTERM', 'signal', (r) => r.signal === 'SIGTERM'],
    ['SIGINT', 'signal-int', (r) => r.signal === 'SIGINT'],
    ['SIGTERM the application handles', 'handled', (r) => r.code === 4 && /helper running/.test(r.stderr)],
  ];
  for (const [name, how, ended] of cases) {
    await t.test(name, async () => {
      let helperPid = 0;
      const result = await runNode([script, how], {
        cwd: root,
        onSpawn: (child) =>
          child.stdout.on('data', (b) => {
            helperPid = Number(String(b).trim());
            if (how === 'signal' || how === 'handled') setTimeout(() => child.kill('SIGTERM'), 50);
            if (how === 'signal-int') child.kill('SIGINT');
          }),
      });
      assert.ok(ended(result), `${JSON.stringify({ code: result.code, signal: result.signal })} ${result.stderr}`);
      assert.ok(helperPid > 0);
      await until(() => !alive(helperPid), 10000, `helper ${helperPid} to end`);
    });
  }
});
