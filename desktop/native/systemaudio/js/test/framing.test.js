'use strict';
// Reassembly of what the helper writes, whatever the pipe splits, and the parsing of every
// line into its typed record, unknown and malformed lines included.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { ChunkParser, LineSplitter, parseEventLine } = require('..');
const { builtHelper, scenario, until } = require('./support');

// A stream as the helper really writes it: a moment of capture, stdout and stderr.
async function record() {
  const child = spawn(builtHelper, [], {
    env: {
      ...process.env,
      KELVORA_SIM: scenario({
        audio: {
          devices: [{ uid: 'speakers', rate: 44100, periodMs: 7 }],
          tap: { signal: { kind: 'noise', level: 0.5, seed: 3 } },
        },
      }),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = [];
  const err = [];
  child.stdout.on('data', (b) => out.push(b));
  child.stderr.on('data', (b) => err.push(b));
  // Enough for a few dozen chunks, however long the start takes.
  await until(() => out.reduce((n, b) => n + b.length, 0) >= 12000, 20000, 'the recorded stream');
  child.kill('SIGTERM');
  await new Promise((r) => child.on('close', r));
  return { stdout: Buffer.concat(out), stderr: Buffer.concat(err) };
}

// The chunks of a whole stream, read directly.
function chunksOf(stream) {
  const chunks = [];
  let at = 0;
  while (at + 4 <= stream.length) {
    const length = stream.readUInt32LE(at);
    if (at + 4 + length > stream.length) break;
    const bytes = stream.subarray(at + 4, at + 4 + length);
    chunks.push(Array.from({ length: length / 2 }, (_, i) => bytes.readInt16LE(2 * i)));
    at += 4 + length;
  }
  return { chunks, whole: at };
}

function feed(parser, pieces) {
  const out = [];
  for (const piece of pieces) for (const item of parser.push(piece)) out.push(item);
  return out;
}

const asArrays = (chunks) => chunks.map((c) => Array.from(c));

// Splits of the stream: at every byte position into two reads, and into reads of one byte;
// each as Buffers and as plain Uint8Arrays over a larger buffer (which the parsers must read
// at their offsets, not as Buffers).
function* splits(buffer) {
  const plain = new Uint8Array(buffer.length + 16);
  plain.set(buffer, 8);
  for (const [kind, bytes] of [['Buffer', buffer], ['Uint8Array', plain.subarray(8, 8 + buffer.length)]]) {
    for (let p = 0; p <= bytes.length; p++) yield [`${kind} split at ${p}`, [bytes.subarray(0, p), bytes.subarray(p)]];
    yield [`${kind}, one byte per read`, Array.from(bytes, (_, i) => bytes.subarray(i, i + 1))];
  }
}

test('a recorded stream is reassembled identically wherever the reads split it', async (t) => {
  const { stdout, stderr } = await record();
  const { chunks, whole } = chunksOf(stdout);
  assert.ok(chunks.length >= 10, `recorded ${chunks.length} chunks`);

  await t.test('PCM chunks', () => {
    // The first chunks and the boundaries between them, at every byte position.
    const head = stdout.subarray(0, 4 + stdout.readUInt32LE(0) + 4 + stdout.readUInt32LE(4 + stdout.readUInt32LE(0)) + 4 + 6);
    const expectedHead = chunksOf(head).chunks;
    for (const [name, pieces] of splits(head)) {
      const parser = new ChunkParser();
      assert.deepEqual(asArrays(feed(parser, pieces)), expectedHead, name);
      assert.equal(parser.buffered, head.length - chunksOf(head).whole, name);
    }
    // The whole recording in reads of every size from 1 to 64 bytes.
    for (let size = 1; size <= 64; size++) {
      const pieces = [];
      for (let at = 0; at < whole; at += size) pieces.push(stdout.subarray(at, Math.min(at + size, whole)));
      const got = feed(new ChunkParser(), pieces);
      assert.ok(got.every((c) => c instanceof Int16Array));
      assert.deepEqual(asArrays(got), chunks, `reads of ${size} bytes`);
    }
  });

  await t.test('event lines, with characters of several bytes', () => {
    const windows =
      '{"event":"windows","windows":[{"id":7,"bundleId":"us.zoom.xos","title":"Réunion 🎥 \\"Q3\\"","x":-5,"y":0,"width":10,"height":20}]}\n';
    const bytes = Buffer.concat([stderr, Buffer.from(windows)]);
    const expected = bytes.toString('utf8').split('\n').slice(0, -1);
    assert.ok(expected.length >= 2);
    for (const [name, pieces] of splits(bytes)) {
      const splitter = new LineSplitter();
      assert.deepEqual([...feed(splitter, pieces), ...splitter.end()], expected, name);
    }
    const parsed = parseEventLine(expected.at(-1), 'windows');
    assert.equal(parsed.windows[0].title, 'Réunion 🎥 "Q3"');
  });
});

test('chunk edge cases', () => {
  const chunk = (samples) => {
    const b = Buffer.alloc(4 + samples.length * 2);
    b.writeUInt32LE(samples.length * 2, 0);
    samples.forEach((s, i) => b.writeInt16LE(s, 4 + 2 * i));
    return b;
  };
  // An empty chunk is a chunk; extreme samples survive.
  assert.deepEqual(asArrays(new ChunkParser().push(Buffer.concat([chunk([]), chunk([-32768, 32767, 0])]))), [
    [],
    [-32768, 32767, 0],
  ]);
  // A reader that reuses its buffer does not change what was parsed.
  const parser = new ChunkParser();
  const reused = Buffer.from(chunk([1, 2, 3]));
  parser.push(reused.subarray(0, 7));
  reused.fill(0xff);
  assert.deepEqual(asArrays(parser.push(chunk([1, 2, 3]).subarray(7))), [[1, 2, 3]]);
  // An odd length cannot be 16-bit samples: the stream is corrupt and parsing stops.
  const odd = new ChunkParser();
  const header = Buffer.alloc(4);
  header.writeUInt32LE(3, 0);
  assert.deepEqual(odd.push(Buffer.concat([chunk([5]), header, Buffer.alloc(3), chunk([6])])).length, 1);
  assert.equal(odd.error.code, 'bad_stream');
  assert.deepEqual(odd.push(chunk([7])), []);
  // What is not bytes is refused, not misread.
  for (const notBytes of ['text', [1, 2, 3], new Uint16Array(4), null]) {
    assert.throws(() => new ChunkParser().push(notBytes), TypeError);
    assert.throws(() => new LineSplitter().push(notBytes), TypeError);
  }
});

test('lines the client does not know arrive as raw or unknown events, never as exceptions', () => {
  const cases = [
    ['', 'capture', { event: 'raw', line: '' }],
    ['not json', 'capture', { event: 'raw', line: 'not json' }],
    ['{"event":"started"', 'capture', { event: 'raw', line: '{"event":"started"' }],
    ['[1,2]', 'capture', { event: 'raw', line: '[1,2]' }],
    ['null', 'mic', { event: 'raw', line: 'null' }],
    ['{"code":"x"}', 'capture', { event: 'raw', line: '{"code":"x"}' }],
    ['{"event":7}', 'capture', { event: 'raw', line: '{"event":7}' }],
    ['{"event":"teleported","to":"mars"}', 'capture', { event: 'unknown', name: 'teleported', data: { event: 'teleported', to: 'mars' }, line: '{"event":"teleported","to":"mars"}' }],
    ['{"event":"__proto__"}', 'capture', { event: 'unknown', name: '__proto__', data: JSON.parse('{"event":"__proto__"}'), line: '{"event":"__proto__"}' }],
    ['{"event":"toString"}', 'mic', { event: 'unknown', name: 'toString', data: { event: 'toString' }, line: '{"event":"toString"}' }],
    // A known event whose fields do not have the types it is known by.
    ['{"event":"padding","frames":"many"}', 'capture', { event: 'unknown', name: 'padding', data: { event: 'padding', frames: 'many' }, line: '{"event":"padding","frames":"many"}' }],
    ['{"event":"mic","users":[{"pid":"1"}]}', 'mic', { event: 'unknown', name: 'mic', data: { event: 'mic', users: [{ pid: '1' }] }, line: '{"event":"mic","users":[{"pid":"1"}]}' }],
    // Values the typings do not allow: a rebuild reason the helper never writes, a status
    // counter that is no whole number.
    ['{"event":"rebuilt","reason":"moon_phase","sampleRate":1,"tapSampleRate":1,"channels":2,"tapBufferIndex":0,"gapMs":0,"layout":"planar","formatLayout":"planar","tapBuffers":1,"rateSource":"tap","streamRate":0,"aggregateRate":0,"outputRate":0}', 'capture', 'unknown'],
    ['{"event":"status","callbacks":1,"emptyCallbacks":0,"frames":1,"silentFrames":0,"paddedFrames":0,"convertErrors":0,"droppedFrames":0,"silentForMs":0,"rebuilds":0,"readerHeldMs":"250"}', 'capture', 'unknown'],
    ['{"event":"status","callbacks":1,"emptyCallbacks":0,"frames":1,"silentFrames":0,"paddedFrames":0,"convertErrors":0,"droppedFrames":0,"silentForMs":0,"rebuilds":0,"readerHeldMs":2.5}', 'capture', 'unknown'],
    ['{"event":"snapshot","app":"skype","pid":1,"windows":[]}', 'speakers', { event: 'unknown', name: 'snapshot', data: { event: 'snapshot', app: 'skype', pid: 1, windows: [] }, line: '{"event":"snapshot","app":"skype","pid":1,"windows":[]}' }],
    // Stream kinds: a mic line read as capture output is not a capture event.
    ['{"event":"mic","users":[]}', 'capture', { event: 'unknown', name: 'mic', data: { event: 'mic', users: [] }, line: '{"event":"mic","users":[]}' }],
  ];
  const unknown = (line) => ({ event: 'unknown', name: JSON.parse(line).event, data: JSON.parse(line), line });
  for (const [line, kind, expected] of cases) {
    assert.deepEqual(parseEventLine(line, kind), expected === 'unknown' ? unknown(line) : expected, line);
  }
});

test('every line the helper writes parses into its typed record', () => {
  const started =
    '{"event":"started","sampleRate":48000,"tapSampleRate":48000,"channels":2,"tapBufferIndex":0,"startupMs":16,"layout":"interleaved","formatLayout":"interleaved","tapBuffers":1,"rateSource":"stream","streamRate":48000,"aggregateRate":48000,"outputRate":48000}';
  const status =
    '{"event":"status","callbacks":3000,"emptyCallbacks":0,"frames":1440000,"silentFrames":0,"paddedFrames":0,"convertErrors":0,"droppedFrames":0,"silentForMs":0,"rebuilds":1';
  const cases = [
    [started, 'capture'],
    ['{"event":"rebuilt","reason":"default_output_changed","sampleRate":44100,"tapSampleRate":44100,"channels":2,"tapBufferIndex":0,"gapMs":312,"layout":"unknown","formatLayout":"planar","tapBuffers":0,"rateSource":"output","streamRate":0,"aggregateRate":44100,"outputRate":44100}', 'capture'],
    ['{"event":"rebuilt","reason":"measured_rate_mismatch","sampleRate":44100,"previousSampleRate":48000,"measuredRate":44099,"tapSampleRate":48000,"gapMs":0,"rateSource":"measured","streamRate":48000,"aggregateRate":48000,"outputRate":48000}', 'capture'],
    ['{"event":"rate_checked","outcome":"agrees","sampleRate":48000,"measuredRate":48007}', 'capture'],
    ['{"event":"rate_checked","outcome":"unsteady","sampleRate":48000}', 'capture'],
    [status + '}', 'capture'],
    [status + ',"readerHeldMs":250}', 'capture'],
    ['{"event":"padding","frames":160000,"paddedFrames":0,"settlingFrames":0,"droppedFrames":0,"droppedSettlingFrames":0,"sampleRate":48000}', 'capture'],
    ['{"event":"warning","code":"silent_input","message":"System audio has been digital silence for 60s (nothing playing, or the tap is muted)."}', 'capture'],
    ['{"event":"error","code":"no_io","message":"System audio device started but delivered no frames within 3s (callbacks=0, empty=0)."}', 'capture'],
    ['{"event":"stopped"}', 'capture'],
    ['{"event":"mic","users":[{"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"},{"pid":null,"ancestors":[]}]}', 'mic'],
    ['{"event":"ax","trusted":false}', 'speakers'],
    ['{"event":"read","pids":[]}', 'speakers'],
    ['{"event":"windows","windows":[]}', 'windows'],
    ['{"event":"error","code":"no_permission"}', 'windows'],
  ];
  for (const [line, kind] of cases) assert.deepEqual(parseEventLine(line, kind), JSON.parse(line), line);
  // Fields a newer helper adds are kept.
  assert.equal(parseEventLine(started.replace('}', ',"future":[1]}'), 'capture').future[0], 1);

  const snapshot = parseEventLine(
    '{"event":"snapshot","app":"zoom","pid":812,"windows":[{"title":"Zoom Meeting","nodes":[[-1,"AXWindow","","Zoom Meeting","","","",""],[0,"AXStaticText","","","","Ana","speaker active","tile-3"]]}]}',
    'speakers',
  );
  assert.deepEqual(snapshot.windows[0].nodes[1], {
    index: 1,
    parent: 0,
    role: 'AXStaticText',
    subrole: '',
    title: '',
    description: '',
    value: 'Ana',
    classes: 'speaker active',
    domIdentifier: 'tile-3',
  });
  const gray = Buffer.from(Array.from({ length: 72 }, (_, i) => i));
  const captured = parseEventLine(
    `{"event":"capture","width":9,"height":8,"gray":"${gray.toString('base64')}","jpeg":"/9j/"}`,
    'windows',
  );
  assert.deepEqual(captured.gray, gray);
  assert.deepEqual(captured.jpeg, Buffer.from([0xff, 0xd8, 0xff]));
  // A thumbnail that is not 72 bytes is not a capture line this client can vouch for.
  assert.equal(parseEventLine('{"event":"capture","width":9,"height":8,"gray":"AAAA"}', 'windows').event, 'unknown');
});
