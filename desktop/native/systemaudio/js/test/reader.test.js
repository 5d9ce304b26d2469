'use strict';
// The capture as the desktop application reads it: spawned from Node (its standard output is a
// socket, not a pipe) by a reader that drains in bursts, its event loop busy in between.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { capture, ChunkParser, LineSplitter, parseEventLine } = require('..');
const { sim, builtHelper, scenario, delay, within, eventsOf, joined } = require('./support');

const tone = { audio: { tap: { signal: { kind: 'sine', frequency: 440, level: 0.5 } } } };
const PAUSE_MS = 800;
const RUN_MS = 10500; // past the first "padding" line, 10 s after the start

// The longest run of zero samples: silence let into a steady tone.
function longestZeroRun(samples) {
  let longest = 0;
  let run = 0;
  for (const s of samples) {
    run = s === 0 ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}

function checkStream({ chunks, spawnedAt, startedAt, stoppedAt, events }) {
  const samples = joined(chunks);
  const seconds = samples.length / 16000;
  // The stream begins with the first buffer (before "started") and ends at the stop.
  assert.ok(seconds <= (stoppedAt - spawnedAt) / 1000 + 0.25, `${seconds} s of audio in ${(stoppedAt - spawnedAt) / 1000} s`);
  assert.ok(seconds >= (stoppedAt - startedAt) / 1000 - 0.25, `${seconds} s of audio in ${(stoppedAt - startedAt) / 1000} s`);
  const padding = events.filter((e) => e.event === 'padding');
  assert.ok(padding.length >= 1, JSON.stringify(events));
  // A writer held up by each 0.8 s pause would pad about half of it. A machine too busy to run
  // the simulated device on time loses a few periods of its own (the device drops what it
  // could not deliver): that is no business of the reader's.
  assert.ok(padding[0].paddedFrames < 8000, JSON.stringify(padding[0]));
  assert.equal(padding[0].droppedFrames, 0, JSON.stringify(padding[0]));
  // Past the converter's first 100 ms, no stretch of silence as long as a pause of the reader.
  assert.ok(longestZeroRun(samples.subarray(1600)) < 8000, 'silence inside the tone');
}

test('a for-await loop that takes 0.8 s a step gets every sample, in step with the clock', async () => {
  const spawnedAt = Date.now();
  const audio = capture(sim(tone));
  const events = eventsOf(audio);
  let startedAt = 0;
  audio.once('event', () => (startedAt = Date.now()));
  const chunks = [];
  let stopping = null;
  let stoppedAt = 0;
  for await (const chunk of audio) {
    chunks.push(chunk);
    if (stopping) continue;
    if (Date.now() - spawnedAt >= RUN_MS && events.some((e) => e.event === 'padding')) {
      stoppedAt = Date.now();
      stopping = audio.stop();
      continue;
    }
    await delay(PAUSE_MS); // the application's event loop is busy elsewhere
  }
  assert.deepEqual(await within(stopping, 5000, 'the stop'), { code: 0, signal: null });
  assert.ok(chunks.length >= 12 && chunks.length < 40, `${chunks.length} steps`);
  checkStream({ chunks, spawnedAt, startedAt, stoppedAt, events });
});

test("a 'data' reader that drains the raw stream every 0.8 s loses nothing", async () => {
  // What an application gets with child_process.spawn and its default stdio, its event loop
  // busy for 0.8 s at a time.
  const spawnedAt = Date.now();
  const child = spawn(builtHelper, [], { env: { ...process.env, KELVORA_SIM: scenario(tone) } });
  const parser = new ChunkParser();
  const lines = new LineSplitter();
  const events = [];
  const chunks = [];
  let startedAt = 0;
  let stoppedAt = 0;
  child.stderr.on('data', (bytes) => {
    for (const line of lines.push(bytes)) {
      const e = parseEventLine(line);
      if (e.event === 'started') startedAt = Date.now();
      events.push(e);
    }
  });
  child.stdout.on('data', (bytes) => chunks.push(...parser.push(bytes)));
  // Reads for 50 ms, then nothing for 0.8 s.
  const burst = async () => {
    while (!(Date.now() - spawnedAt >= RUN_MS && events.some((e) => e.event === 'padding'))) {
      await delay(50);
      child.stdout.pause();
      await delay(PAUSE_MS);
      child.stdout.resume();
    }
    stoppedAt = Date.now();
    child.kill('SIGTERM');
  };
  burst();
  const [code, signal] = await within(
    new Promise((resolve) => child.on('close', (...status) => resolve(status))),
    RUN_MS + 10000,
    'the end of the helper',
  );
  assert.deepEqual([code, signal], [0, null]);
  assert.equal(parser.error, null);
  assert.equal(parser.buffered, 0, 'a chunk cut short');
  assert.equal(events.at(-1).event, 'stopped');
  checkStream({ chunks, spawnedAt, startedAt, stoppedAt, events });
});
