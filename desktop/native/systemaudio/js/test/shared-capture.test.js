'use strict';
// One capture, several readers: writeWav beside a loop, two loops at different speeds, two
// steps asked for at once, a loop left early, and a reader that stops reading while the
// helper ends. Every hang fails within seconds.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { capture, writeWav, HelperExitError } = require('..');
const { sim, fakeHelper, endAfter, tempFile, alive, within, delay, joined, until } = require('./support');

const tone = { audio: { tap: { signal: { kind: 'sine', frequency: 440, level: 0.5 } } } };

// A fake's samples count up from 0: what a reader got is whole and in order.
function assertCounts(samples, what) {
  for (let i = 0; i < samples.length; i++) {
    if (samples[i] !== i % 32768) assert.fail(`${what}: sample ${i} is ${samples[i]}`);
  }
}

// Reads a capture to its end, pausing `pauseMs` after each step (and stopping the capture
// once `stopAfter` samples have come, if given); resolves with the samples.
async function readAll(audio, { pauseMs = 0, stopAfter = Infinity } = {}) {
  const steps = [];
  let samples = 0;
  for await (const step of audio) {
    steps.push(step);
    samples += step.length;
    if (samples >= stopAfter) audio.stop();
    if (pauseMs > 0) await delay(pauseMs);
  }
  return joined(steps);
}

test('writeWav and a for-await loop over one capture both get every sample, in order', async (t) => {
  const audio = endAfter(t, capture(sim(tone)));
  const file = tempFile('two-readers.wav');
  const recording = writeWav(file, audio);
  const looped = await within(readAll(audio, { stopAfter: 16000 }), 15000, 'the loop');
  const written = await within(recording, 3000, 'writeWav');
  assert.deepEqual(await audio.exited, { code: 0, signal: null });
  assert.ok(looped.length >= 16000, `${looped.length} samples`);
  assert.equal(written, looped.length);
  const wav = fs.readFileSync(file);
  assert.deepEqual(new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length)), looped);
});

test('back-pressure follows the slowest reader; each reader and the chunk listeners get the whole stream', async (t) => {
  const highWaterMark = 4096;
  const audio = endAfter(t, capture({ helperPath: fakeHelper('flood'), highWaterMark }));
  const chunks = [];
  audio.on('chunk', (c) => chunks.push(c));
  const fast = readAll(audio);
  let pausedWhileBehind = 0;
  const heldSteps = [];
  const slow = (async () => {
    const steps = [];
    for await (const step of audio) {
      steps.push(step);
      if (steps.length <= 5) heldSteps.push(step.byteLength);
      await delay(100);
      // The fast reader has taken everything; only this one is behind, and it holds.
      if (audio.child.stdout.isPaused()) pausedWhileBehind++;
      if (steps.length === 5) audio.stop();
    }
    return joined(steps);
  })();
  const [fastSamples, slowSamples] = await within(Promise.all([fast, slow]), 10000, 'both readers');
  assert.ok(pausedWhileBehind >= 4, `paused at ${pausedWhileBehind} of 5 slow steps`);
  assertCounts(slowSamples, 'slow');
  assertCounts(fastSamples, 'fast');
  assert.equal(fastSamples.length, slowSamples.length);
  assert.equal(joined(chunks).length, slowSamples.length);
  // Held back, the queue stays near the mark: one read of the socket can land on top of it.
  for (const bytes of heldSteps.slice(1)) assert.ok(bytes <= highWaterMark + 64 * 1024 + 320, `${bytes} bytes in one step`);
});

test('two steps asked for at once both settle, in order', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('flood'), highWaterMark: 4096 }));
  const iterator = audio[Symbol.asyncIterator]();
  const [a, b] = await within(Promise.all([iterator.next(), iterator.next()]), 3000, 'two next() calls');
  assert.equal(a.done, false);
  assert.equal(b.done, false);
  assertCounts(joined([a.value, b.value]), 'two steps');
  // A third pending when the helper ends settles too.
  const c = iterator.next();
  const d = iterator.next();
  audio.stop();
  const [third, fourth] = await within(Promise.all([c, d]), 3000, 'steps pending at the end');
  assert.ok(third.done || third.value.length > 0);
  assert.ok(fourth.done || fourth.value.length > 0);
  await within(audio.exited, 3000, 'the end');
});

test('leaving the loop early: the last reader to leave stops the helper, reaped before the loop goes on', async (t) => {
  const audio = endAfter(t, capture(sim(tone)));
  const other = audio[Symbol.asyncIterator]();
  // A reader the fan-out leaves unserved fails here, not at the suite's timeout.
  await within(
    (async () => {
      for await (const step of audio) {
        assert.ok(step.length >= 0);
        break;
      }
    })(),
    10000,
    'the second reader\'s first step',
  );
  // Another reader still holds the capture.
  assert.equal(audio.running, true);
  await within(other.return(), 5000, 'the last reader leaving');
  assert.equal(audio.running, false);
  assert.ok(!alive(audio.pid));
  assert.deepEqual(audio.exitStatus, { code: 0, signal: null });

  const alone = endAfter(t, capture(sim(tone)));
  await within(
    (async () => {
      for await (const step of alone) if (step.length > 0) break;
    })(),
    10000,
    'the loop',
  );
  assert.equal(alone.running, false, 'running right after break');
  assert.ok(!alive(alone.pid));
});

test('a reader that stops reading while the helper ends still gets everything, then the way it ended', async (t) => {
  const audio = endAfter(t, capture({ helperPath: fakeHelper('flood'), highWaterMark: 4096 }));
  const iterator = audio[Symbol.asyncIterator]();
  const first = await within(iterator.next(), 3000, 'the first step');
  await until(() => audio.child.stdout.isPaused(), 3000, 'the helper held back');
  // Someone else ends it while the reader is busy elsewhere.
  process.kill(audio.pid, 'SIGKILL');
  assert.deepEqual(await within(audio.exited, 3000, 'the exit'), { code: null, signal: 'SIGKILL' });
  const steps = [first.value];
  await assert.rejects(
    within(
      (async () => {
        for (;;) {
          const { value, done } = await iterator.next();
          if (done) break;
          steps.push(value);
        }
      })(),
      3000,
      'the rest',
    ),
    (e) => e instanceof HelperExitError && e.code === 'helper_crashed',
  );
  assertCounts(joined(steps), 'the reader');
});
