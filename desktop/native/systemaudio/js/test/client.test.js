'use strict';
// What the client guarantees whatever the helper does, forced with stand-ins that misbehave
// (fake-helper.js): a stop that settles, a reader that holds the helper back, a corrupt or
// cut stream, a crash, and the environment the helper gets.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { capture, writeWav, HelperExitError } = require('..');
const { fakeHelper, endAfter, stagedPackage, tempFile, alive, within, delay, runNode, joined } = require('./support');

// A fake's samples count up from 0: what a reader got is whole and in order.
function assertCounts(samples, from = 0) {
  for (let i = 0; i < samples.length; i++) {
    if (samples[i] !== (from + i) % 32768) assert.fail(`sample ${from + i} is ${samples[i]}`);
  }
}

test('stop() kills a helper that ignores SIGTERM once the timeout has passed', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('ignore-term') }));
  let samples = 0;
  const reading = (async () => {
    for await (const chunk of audio) samples += chunk.length;
  })();
  // Its first chunk: it now ignores SIGTERM.
  await within(new Promise((r) => audio.once('chunk', r)), 3000, 'the first chunk');
  const asked = Date.now();
  const status = await within(audio.stop(200), 3000, 'stop(200)');
  const took = Date.now() - asked;
  assert.deepEqual(status, { code: null, signal: 'SIGKILL' });
  assert.ok(took >= 190 && took < 1500, `${took} ms`);
  // The client's own kill is no crash, even in the middle of a chunk: the loop ends normally.
  await within(reading, 1000, 'the end of the loop');
  assert.ok(samples > 0);
});

test('back-pressure pauses the helper: the queue stays near highWaterMark', async (t) => {
  const highWaterMark = 4096;
  const audio = endAfter(t, capture({ helperPath: fakeHelper('flood'), highWaterMark }));
  let at = 0;
  let steps = 0;
  const reading = (async () => {
    for await (const step of audio) {
      assertCounts(step, at);
      at += step.length;
      // One read of the socket can land on top of a full queue, never more.
      assert.ok(step.byteLength <= highWaterMark + 64 * 1024 + 320, `${step.byteLength} bytes in one step`);
      await delay(100);
      assert.equal(audio.child.stdout.isPaused(), true, `paused at step ${steps}`);
      if (++steps === 5) break;
    }
  })();
  // A helper held back for good (or never held) fails here, not at the suite's timeout.
  await within(reading, 5000, 'five steps and the end of the loop');
  await within(audio.exited, 3000, 'the end of the helper');
});

test('stop() and the exit settle within their limit while a process the helper left holds its pipes', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('orphan') }));
  const [line] = await within(new Promise((r) => audio.once('event', (e) => r([e]))), 3000, 'the orphan line');
  t.after(() => process.kill(line.data.pid, 'SIGKILL'));
  const asked = Date.now();
  const status = await within(audio.stop(300), 2000, 'stop(300)');
  assert.ok(Date.now() - asked < 1000, `${Date.now() - asked} ms`);
  assert.ok(status.signal === 'SIGTERM' || status.signal === 'SIGKILL', JSON.stringify(status));
  assert.equal(audio.running, false);
});

test('a chunk of odd length ends the iteration with bad_stream and ends the helper', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('odd-chunk') }));
  const taken = [];
  await assert.rejects(
    within(
      (async () => {
        for await (const chunk of audio) taken.push(chunk);
      })(),
      3000,
      'the iteration to fail',
    ),
    (e) => {
      assert.ok(!(e instanceof RangeError), e.stack);
      assert.equal(e.code, 'bad_stream');
      assert.match(e.message, /announced 3 bytes/);
      return true;
    },
  );
  // The chunk before the corrupt one was handed out first.
  assert.equal(taken.length, 1);
  assertCounts(taken[0]);
  assert.deepEqual(await within(audio.exited, 3000, 'the end of the helper'), { code: null, signal: 'SIGTERM' });
  assert.ok(!alive(audio.pid));
});

test('after a bad_stream, nothing keeps the application running', async () => {
  const { root } = stagedPackage();
  const script = path.join(root, 'bad-stream.js');
  fs.writeFileSync(
    script,
    `const { capture, writeWav } = require('@kelvora/system-audio');
     const audio = capture({ helperPath: ${JSON.stringify(fakeHelper('odd-chunk'))} });
     writeWav(${JSON.stringify(tempFile('bad.wav'))}, audio).catch((e) => console.log(e.code, audio.pid));`,
  );
  let child;
  const result = await within(runNode([script], { cwd: root, onSpawn: (c) => (child = c) }), 5000, 'the program to end').finally(() =>
    child.kill('SIGKILL'),
  );
  assert.equal(result.code, 0, result.stderr);
  const [code, pid] = result.stdout.trim().split(' ');
  assert.equal(code, 'bad_stream');
  assert.ok(!alive(Number(pid)));
});

test('a helper that dies or cuts the stream makes the iteration and writeWav fail with its status', async (t) => {
  const cases = [
    ['killed by a signal it was not sent', 'self-kill:SIGKILL', 'helper_crashed', { code: null, signal: 'SIGKILL' }],
    ['ended by a SIGTERM from someone else', 'self-kill:SIGTERM', 'helper_crashed', { code: null, signal: 'SIGTERM' }],
    ['exits normally in the middle of a chunk', 'truncate', 'truncated_stream', { code: 0, signal: null }],
  ];
  for (const [name, behaviour, code, status] of cases) {
    await t.test(name, async (st) => {
      const audio = endAfter(st, capture({ helperPath: fakeHelper(behaviour) }));
      let samples = 0;
      audio.on('chunk', (c) => (samples += c.length));
      const file = tempFile(`${code}.wav`);
      await assert.rejects(within(writeWav(file, audio), 5000, 'writeWav'), (e) => {
        assert.ok(e instanceof HelperExitError, e.stack);
        assert.equal(e.name, 'HelperExitError');
        assert.equal(e.code, code);
        assert.deepEqual([e.exitCode, e.signal], [status.code, status.signal]);
        assert.deepEqual(e.status, status);
        return true;
      });
      assert.deepEqual(await audio.exited, status);
      // Every whole chunk reached the file before the failure.
      const wav = fs.readFileSync(file);
      assert.equal(wav.readUInt32LE(40), samples * 2);
      assertCounts(new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length)));
    });
  }
});

test('a last chunk cut by a stop the client asked for is dropped without an error', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('cut-on-term') }));
  const steps = [];
  const reading = (async () => {
    for await (const step of audio) steps.push(step);
  })();
  await within(new Promise((r) => audio.once('chunk', r)), 3000, 'the first chunk');
  assert.deepEqual(await within(audio.stop(), 3000, 'stop()'), { code: 0, signal: null });
  await within(reading, 1000, 'the end of the loop');
  assertCounts(joined(steps));
});

test('the helper gets KELVORA_SIM only from the sim option', async (t) => {
  const inherited = process.env.KELVORA_SIM;
  process.env.KELVORA_SIM = '/inherited.json';
  t.after(() => {
    if (inherited === undefined) delete process.env.KELVORA_SIM;
    else process.env.KELVORA_SIM = inherited;
  });
  const helperPath = fakeHelper('env');
  const cases = [
    ['inherited from process.env', {}, null],
    ['copied into env', { env: { ...process.env, KELVORA_SIM: '/copied.json' } }, null],
    ['given as sim', { sim: '/given.json', env: { ...process.env } }, '/given.json'],
  ];
  for (const [name, options, expected] of cases) {
    await t.test(name, async (st) => {
      const audio = endAfter(st, capture({ helperPath, ...options }));
      const [line] = await within(new Promise((r) => audio.once('event', (e) => r([e]))), 3000, 'the env line');
      assert.equal(line.data.sim, expected);
      await within(audio.stop(), 3000, 'stop()');
    });
  }
});
