'use strict';
// Every argument and option of every function, with values of the wrong type and out of
// range: each is refused before a helper starts, with a TypeError or RangeError that names it.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const client = require('..');
const { builtHelper, scenario, tempFile, endAfter, within } = require('./support');

const { capture, watchMic, watchSpeakers, meetingWindows, captureWindow, helperPath, parseEventLine, wavHeader, createWavWriter, writeWav } =
  client;

// What a call threw or rejected with (undefined if it did neither).
async function refusal(call) {
  try {
    await call();
  } catch (error) {
    return error;
  }
  return undefined;
}

const good = { helperPath: builtHelper, sim: scenario({ screen: { windows: [] } }) };
const title = { expectTitle: 'Zoom Meeting' };

// Options every function takes, with each function that takes them.
const everyFunction = [
  ['capture', (o) => capture(o)],
  ['watchMic', (o) => watchMic(o)],
  ['watchSpeakers', (o) => watchSpeakers(o)],
  ['meetingWindows', (o) => meetingWindows(o)],
  ['captureWindow', (o) => captureWindow(812, { ...title, ...o })],
  ['helperPath', (o) => helperPath(o)],
];
const shared = [
  ['helperPath', 123, TypeError],
  ['helperPath', '', RangeError],
  ['sim', false, TypeError],
  ['sim', 42, TypeError],
  ['sim', '', RangeError],
  ['env', 'PATH=/bin', TypeError],
  ['env', null, TypeError],
  ['cwd', 7, TypeError],
];

// [what, call, error type, the name the message must hold]
const cases = [
  ...everyFunction.flatMap(([fn, call]) =>
    shared.map(([name, value, type]) => [`${fn} ${name}: ${String(value)}`, () => call({ ...good, [name]: value }), type, name]),
  ),
  ...everyFunction.map(([fn, call]) => [
    `${fn} options: null`,
    () => (fn === 'captureWindow' ? captureWindow(812, null) : call(null)),
    TypeError,
    'options',
  ]),
  ['capture options: a string', () => capture('fast'), TypeError, 'options'],
  ['capture highWaterMark: abc', () => capture({ ...good, highWaterMark: 'abc' }), TypeError, 'highWaterMark'],
  ...[0, -1, 1.5, NaN, Infinity].map((v) => [`capture highWaterMark: ${v}`, () => capture({ ...good, highWaterMark: v }), RangeError, 'highWaterMark']),
  ...['meetingWindows', 'captureWindow'].flatMap((fn) => {
    const call = everyFunction.find(([name]) => name === fn)[1];
    return [
      [`${fn} timeoutMs: '5000'`, () => call({ ...good, timeoutMs: '5000' }), TypeError, 'timeoutMs'],
      ...[0, -1, NaN].map((v) => [`${fn} timeoutMs: ${v}`, () => call({ ...good, timeoutMs: v }), RangeError, 'timeoutMs']),
    ];
  }),
  ['captureWindow id: "812"', () => captureWindow('812', { ...good, ...title }), TypeError, 'window ID'],
  ...[812.5, NaN, -1, 2 ** 32].map((v) => [`captureWindow id: ${v}`, () => captureWindow(v, { ...good, ...title }), RangeError, 'window ID']),
  ['captureWindow without options', () => captureWindow(812), TypeError, 'expectTitle'],
  ['captureWindow expectTitle: 812', () => captureWindow(812, { ...good, expectTitle: 812 }), TypeError, 'expectTitle'],
  ['captureWindow maxSide: "--watch-mic"', () => captureWindow(812, { ...good, ...title, maxSide: '--watch-mic' }), TypeError, 'maxSide'],
  // Below 64 the helper would take its default of 1600: a larger image than asked for.
  ...[NaN, -1, 63, 640.5, 1e12, Infinity].map((v) => [
    `captureWindow maxSide: ${v}`,
    () => captureWindow(812, { ...good, ...title, maxSide: v }),
    RangeError,
    'maxSide',
  ]),
  ['captureWindow thumbOnly: "yes"', () => captureWindow(812, { ...good, ...title, thumbOnly: 'yes' }), TypeError, 'thumbOnly'],
  ['parseEventLine line: 42', () => parseEventLine(42), TypeError, 'line'],
  ['parseEventLine kind: 7', () => parseEventLine('{}', 7), TypeError, 'kind'],
  ['parseEventLine kind: "camera"', () => parseEventLine('{}', 'camera'), RangeError, 'kind'],
  ['wavHeader dataBytes: "44"', () => wavHeader('44'), TypeError, 'dataBytes'],
  ...[-1, 1.5, NaN].map((v) => [`wavHeader dataBytes: ${v}`, () => wavHeader(v), RangeError, 'dataBytes']),
  ['wavHeader sampleRate: "16000"', () => wavHeader(0, '16000'), TypeError, 'sampleRate'],
  ...[0, 8000.5, 2 ** 31].map((v) => [`wavHeader sampleRate: ${v}`, () => wavHeader(0, v), RangeError, 'sampleRate']),
  ['createWavWriter file: 42', () => createWavWriter(42), TypeError, 'file'],
  ['a WAV writer samples: a Buffer', () => {
      const wav = createWavWriter(tempFile('w.wav'));
      try {
        wav.write(Buffer.alloc(4));
      } finally {
        wav.close();
      }
    }, TypeError, 'samples'],
  ['writeWav chunks: numbers', () => writeWav(tempFile('n.wav'), [[1, 2]]), TypeError, 'samples'],
  ['writeWav file: null', () => writeWav(null, []), TypeError, 'file'],
  ['writeWav chunks: 42', () => writeWav(tempFile('x.wav'), 42), TypeError, 'chunks'],
  ['writeWav chunks: "pcm"', () => writeWav(tempFile('x.wav'), 'pcm'), TypeError, 'chunks'],
];

test('every wrong argument and option is refused, naming it', async () => {
  for (const [what, call, type, name] of cases) {
    const error = await refusal(call);
    assert.ok(error instanceof type, `${what}: ${error && error.stack}`);
    assert.ok(error.message.includes(name), `${what}: ${error.message}`);
    assert.equal(error.code, 'bad_arguments', what);
  }
});

test('stop() takes a number of milliseconds from 0, Infinity for none', async (t) => {
  const audio = endAfter(t, capture({ ...good, sim: scenario({ audio: {} }) }));
  for (const [value, type] of [[null, TypeError], ['abc', TypeError], ['500', TypeError], [NaN, RangeError], [-1, RangeError]]) {
    const error = await refusal(() => audio.stop(value));
    assert.ok(error instanceof type && error.message.includes('timeoutMs'), `${String(value)}: ${error && error.message}`);
  }
  // The refusals sent nothing: the helper still runs, and an ordinary stop ends it.
  assert.equal(audio.running, true);
  assert.deepEqual(await within(audio.stop(), 5000, 'stop()'), { code: 0, signal: null });
});

test('the values at the edges are taken', async () => {
  // No limit, and one too long for a timer, are not taken as an instant one.
  for (const timeoutMs of [Infinity, 2 ** 40]) assert.deepEqual(await meetingWindows({ ...good, timeoutMs }), []);
  // A configuration copied with sim: null has no scenario.
  assert.equal(helperPath({ ...good, sim: null }), builtHelper);
  assert.equal(helperPath(), path.join(__dirname, '..', 'bin', `${process.platform}-${process.arch}`, 'KelvoraSystemAudio'));
  await assert.rejects(captureWindow(812, { ...good, expectTitle: 'x', maxSide: 64, thumbOnly: false, timeoutMs: 5000 }), {
    code: 'no_window',
  });
});

test('a helperPath that is no program is helper_missing, at once', () => {
  for (const file of [path.dirname(builtHelper), path.join(path.dirname(builtHelper), 'NoSuchHelper')]) {
    assert.throws(() => capture({ helperPath: file }), (e) => e.code === 'helper_missing' && e.message.includes(file), file);
  }
});
