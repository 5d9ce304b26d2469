'use strict';
// A typed client for the KelvoraSystemAudio helper: it starts the helper in one of its modes,
// reassembles what the helper writes (length-prefixed PCM chunks, JSON lines) whatever the
// pipes split, and never leaves a helper process behind.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { isUint8Array } = require('node:util').types;
const { isMainThread } = require('node:worker_threads');

const HELPER_NAME = 'KelvoraSystemAudio';
const SAMPLE_RATE = 16000;
// A chunk longer than this is taken as a corrupt length field: the stream cannot be resynced.
const MAX_CHUNK_BYTES = 64 * 1024 * 1024;
const DEFAULT_HIGH_WATER_MARK = 1024 * 1024;
const DEFAULT_STOP_TIMEOUT_MS = 5000;
// Listing or capturing a window takes well under a second; the platform's call has no limit
// of its own, so a helper that is still busy after this is taken as stuck.
const DEFAULT_ONE_SHOT_TIMEOUT_MS = 10000;

// ---- finding the helper ----------------------------------------------------------------

function defaultHelperPath() {
  return path.join(__dirname, 'bin', `${process.platform}-${process.arch}`, HELPER_NAME);
}

// An Electron app packs its files into app.asar, from which nothing can be executed; the
// binary is shipped beside it in app.asar.unpacked.
function unpackedPath(file) {
  const packed = `${path.sep}app.asar${path.sep}`;
  return file.includes(packed) ? file.replace(packed, `${path.sep}app.asar.unpacked${path.sep}`) : file;
}

function helperPath(options = {}) {
  return unpackedPath(options.helperPath || defaultHelperPath());
}

function codedError(code, message, extra) {
  const error = new Error(message);
  error.code = code;
  return Object.assign(error, extra);
}

// The helper ended in a way that lost audio: `code` says how, `exitCode` and `signal` are
// its exit status.
class HelperExitError extends Error {
  constructor(code, message, status) {
    super(message);
    this.name = 'HelperExitError';
    this.code = code;
    this.exitCode = status.code;
    this.signal = status.signal;
    this.status = status;
  }
}

function checkHelper(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
  } catch (cause) {
    throw codedError(
      'helper_missing',
      `The ${HELPER_NAME} helper is not at ${file} (or cannot be run); ` +
        'install the package for this platform or pass helperPath.',
      { path: file, cause },
    );
  }
}

// The scenario comes only from the `sim` option: a KELVORA_SIM inherited by the application
// (or copied into `env` from process.env) must never swap real capture for a simulation.
function helperEnv(options) {
  const env = { ...(options.env || process.env) };
  delete env.KELVORA_SIM;
  if (options.sim !== undefined && options.sim !== null) env.KELVORA_SIM = String(options.sim);
  return env;
}

// setTimeout fires at once for anything over about 24.8 days, Infinity included.
const MAX_TIMER_MS = 2 ** 31 - 1;
function unrefTimer(ms, action) {
  const timer = setTimeout(action, Math.min(ms, MAX_TIMER_MS));
  timer.unref();
  return timer;
}

// ---- children that must not outlive this thread -----------------------------------------

const liveChildren = new Set();
// The signals the client itself sent each helper: an end by any other is a crash.
const sentSignals = new WeakMap();
const relayedSignals = ['SIGINT', 'SIGTERM', 'SIGHUP'];

function sendSignal(child, signal) {
  sentSignals.get(child)?.add(signal);
  try {
    child.kill(signal);
  } catch {
    // already gone
  }
}

function endChildren() {
  for (const child of liveChildren) sendSignal(child, 'SIGTERM');
}

// A signal that ends this process by its default action runs no 'exit' handler, so the
// children are ended from a signal handler that then lets the signal take its course. When
// the application handles the signal itself, the process goes on and so do the children.
// Signals reach only the main thread.
function onSignal(signal) {
  if (process.listenerCount(signal) > 1) return;
  endChildren();
  unwatchSignals();
  process.kill(process.pid, signal);
}
const signalHandlers = new Map(isMainThread ? relayedSignals.map((s) => [s, () => onSignal(s)]) : []);

function watchSignals() {
  process.on('exit', endChildren);
  for (const [signal, handler] of signalHandlers) process.on(signal, handler);
}

function unwatchSignals() {
  process.removeListener('exit', endChildren);
  for (const [signal, handler] of signalHandlers) process.removeListener(signal, handler);
}

// A worker ended by terminate() (or by the end of the process) runs no JavaScript, and a
// helper does not stop when its reader goes away. So a helper started in a worker gets a
// small shell that holds the other end of a pipe from this thread: when the thread's
// handles close, its read sees the end of input and it ends the helper.
function watchFromOutside(child) {
  if (isMainThread || child.pid === undefined) return;
  const watcher = spawn('/bin/sh', ['-c', 'read -r _ || kill -TERM "$1" 2>/dev/null', 'kelvora-helper-watch', String(child.pid)], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // Without a shell the thread's own exit hook is all there is.
  watcher.on('error', () => {});
  watcher.stdin?.on('error', () => {});
  watcher.unref();
  watcher.stdin?.unref();
  // Ended the moment the helper is reaped, so it never signals a PID that was reused.
  child.once('exit', () => watcher.kill('SIGKILL'));
}

function track(child) {
  if (liveChildren.size === 0) watchSignals();
  liveChildren.add(child);
  sentSignals.set(child, new Set());
  watchFromOutside(child);
}

function untrack(child) {
  if (!liveChildren.delete(child)) return;
  if (liveChildren.size === 0) unwatchSignals();
}

function startHelper(args, options) {
  const file = helperPath(options);
  checkHelper(file);
  const child = spawn(file, args, {
    env: helperEnv(options),
    cwd: options.cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  track(child);
  const exited = new Promise((resolve, reject) => {
    child.once('error', (error) => {
      untrack(child);
      reject(error);
    });
    child.once('close', (code, signal) => {
      untrack(child);
      resolve({ code, signal });
    });
  });
  exited.catch(() => {});
  return { child, exited };
}

// ---- framing -----------------------------------------------------------------------------

// Any Uint8Array, seen as a Buffer over the same bytes (no copy).
function asBuffer(bytes) {
  if (Buffer.isBuffer(bytes)) return bytes;
  if (isUint8Array(bytes)) return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('Expected the bytes as a Uint8Array or Buffer.');
}

// Splits a byte stream into lines at line feeds; a line is decoded only once it is whole, so
// a character split across reads arrives intact.
class LineSplitter {
  constructor() {
    this.pending = [];
  }

  push(data) {
    const bytes = asBuffer(data);
    const lines = [];
    let start = 0;
    for (let at = bytes.indexOf(0x0a); at !== -1; at = bytes.indexOf(0x0a, start)) {
      const piece = bytes.subarray(start, at);
      if (this.pending.length > 0) {
        this.pending.push(piece);
        lines.push(Buffer.concat(this.pending).toString('utf8'));
        this.pending = [];
      } else {
        lines.push(piece.toString('utf8'));
      }
      start = at + 1;
    }
    if (start < bytes.length) this.pending.push(Buffer.from(bytes.subarray(start)));
    return lines;
  }

  // The unterminated rest of the stream, if any.
  end() {
    if (this.pending.length === 0) return [];
    const rest = Buffer.concat(this.pending).toString('utf8');
    this.pending = [];
    return [rest];
  }
}

// Splits the capture's standard output into its chunks: a 4-byte little-endian length, then
// that many bytes of 16-bit little-endian mono samples.
class ChunkParser {
  constructor() {
    this.pending = [];
    this.pendingBytes = 0;
    this.need = 4;
    this.inHeader = true;
    this.error = null;
  }

  // Bytes taken but not yet handed out as a chunk, the pending chunk's header included.
  get buffered() {
    return this.pendingBytes + (this.inHeader ? 0 : 4);
  }

  push(data) {
    const bytes = asBuffer(data);
    const chunks = [];
    if (this.error) return chunks;
    let offset = 0;
    while (offset < bytes.length) {
      const take = Math.min(this.need - this.pendingBytes, bytes.length - offset);
      this.pending.push(bytes.subarray(offset, offset + take));
      this.pendingBytes += take;
      offset += take;
      if (this.pendingBytes < this.need) break;
      const whole = this.pending.length === 1 ? this.pending[0] : Buffer.concat(this.pending);
      this.pending = [];
      this.pendingBytes = 0;
      if (this.inHeader) {
        const length = whole.readUInt32LE(0);
        if (length % 2 !== 0 || length > MAX_CHUNK_BYTES) {
          this.error = codedError('bad_stream', `A PCM chunk announced ${length} bytes.`);
          return chunks;
        }
        if (length === 0) {
          chunks.push(new Int16Array(0));
          continue;
        }
        this.need = length;
        this.inHeader = false;
      } else {
        chunks.push(toSamples(whole));
        this.need = 4;
        this.inHeader = true;
      }
    }
    // Keep only copies: the reader may reuse the buffers it handed over.
    this.pending = this.pending.map((b) => Buffer.from(b));
    return chunks;
  }
}

function toSamples(bytes) {
  const samples = new Int16Array(bytes.length / 2);
  Buffer.from(samples.buffer).set(bytes);
  return samples;
}

// ---- event lines -------------------------------------------------------------------------

const isInt = (v) => Number.isSafeInteger(v);
const isString = (v) => typeof v === 'string';
const isBool = (v) => typeof v === 'boolean';
const oneOf = (...values) => (v) => values.includes(v);
const isLayout = oneOf('interleaved', 'planar', 'unknown');
const isRebuildReason = oneOf(
  'default_output_changed',
  'output_device_lost',
  'output_format_changed',
  'aggregate_rate_changed',
  'tap_format_changed',
  'stream_format_changed',
  'io_stalled',
  'unknown',
);
const isFormatLayout = oneOf('interleaved', 'planar');

const candidates = {
  rateSource: oneOf('stream', 'aggregate', 'output', 'tap'),
  streamRate: isInt,
  aggregateRate: isInt,
  outputRate: isInt,
};
const graph = {
  sampleRate: isInt,
  tapSampleRate: isInt,
  channels: isInt,
  tapBufferIndex: isInt,
};
const layoutFields = { layout: isLayout, formatLayout: isFormatLayout, tapBuffers: isInt };
const coded = { code: isString, message: isString };

const captureShapes = {
  started: { ...graph, startupMs: isInt, ...layoutFields, ...candidates },
  rebuilt: (o) =>
    o.reason === 'measured_rate_mismatch'
      ? {
          reason: isString,
          sampleRate: isInt,
          previousSampleRate: isInt,
          measuredRate: isInt,
          tapSampleRate: isInt,
          gapMs: isInt,
          ...candidates,
          rateSource: oneOf('measured'),
        }
      : { reason: isRebuildReason, ...graph, gapMs: isInt, ...layoutFields, ...candidates },
  rate_checked: (o) =>
    o.outcome === 'agrees'
      ? { outcome: isString, sampleRate: isInt, measuredRate: isInt }
      : { outcome: oneOf('unsteady'), sampleRate: isInt },
  status: {
    callbacks: isInt,
    emptyCallbacks: isInt,
    frames: isInt,
    silentFrames: isInt,
    paddedFrames: isInt,
    convertErrors: isInt,
    droppedFrames: isInt,
    silentForMs: isInt,
    rebuilds: isInt,
    // Absent from older helpers.
    readerHeldMs: (v) => v === undefined || isInt(v),
  },
  padding: {
    frames: isInt,
    paddedFrames: isInt,
    settlingFrames: isInt,
    droppedFrames: isInt,
    droppedSettlingFrames: isInt,
    sampleRate: isInt,
  },
  warning: coded,
  error: coded,
  stopped: {},
};

const isMicUser = (u) =>
  u !== null &&
  typeof u === 'object' &&
  (u.pid === null || isInt(u.pid)) &&
  Array.isArray(u.ancestors) &&
  u.ancestors.every(isInt) &&
  (u.bundleId === undefined || isString(u.bundleId));

const micShapes = {
  mic: { users: (v) => Array.isArray(v) && v.every(isMicUser) },
  error: coded,
};

const isNodeRecord = (n) =>
  Array.isArray(n) && n.length >= 8 && isInt(n[0]) && n.slice(1, 8).every(isString);
const isSpeakerWindow = (w) =>
  w !== null && typeof w === 'object' && isString(w.title) && Array.isArray(w.nodes) &&
  w.nodes.every(isNodeRecord);

const speakerShapes = {
  ax: { trusted: isBool },
  snapshot: {
    app: oneOf('zoom', 'teams', 'meet'),
    pid: isInt,
    windows: (v) => Array.isArray(v) && v.every(isSpeakerWindow),
  },
  read: { pids: (v) => Array.isArray(v) && v.every(isInt) },
  error: coded,
};

const isMeetingWindow = (w) =>
  w !== null &&
  typeof w === 'object' &&
  isInt(w.id) &&
  isString(w.bundleId) &&
  isString(w.title) &&
  ['x', 'y', 'width', 'height'].every((k) => isInt(w[k]));

const isBase64 = (v) => isString(v) && /^[A-Za-z0-9+/]*={0,2}$/.test(v) && v.length % 4 === 0;

const windowShapes = {
  windows: { windows: (v) => Array.isArray(v) && v.every(isMeetingWindow) },
  capture: {
    width: isInt,
    height: isInt,
    gray: (v) => isBase64(v) && Buffer.from(v, 'base64').length === 72,
    jpeg: (v) => v === undefined || isBase64(v),
  },
  error: { code: isString },
};

// Turns what a line carries into the typed record the client hands out.
const decoders = {
  snapshot: (o) => ({
    ...o,
    windows: o.windows.map((w) => ({
      ...w,
      nodes: w.nodes.map((n, index) => ({
        index,
        parent: n[0],
        role: n[1],
        subrole: n[2],
        title: n[3],
        description: n[4],
        value: n[5],
        classes: n[6],
        domIdentifier: n[7],
      })),
    })),
  }),
  capture: (o) => {
    const out = { ...o, gray: Buffer.from(o.gray, 'base64') };
    if (o.jpeg !== undefined) out.jpeg = Buffer.from(o.jpeg, 'base64');
    return out;
  },
};

function matches(object, shape) {
  const fields = typeof shape === 'function' ? shape(object) : shape;
  for (const [key, test] of Object.entries(fields)) if (!test(object[key])) return false;
  return true;
}

// One line as the record of its event. Never throws: a line that is not a JSON object with
// an `event` name is a `raw` event, one whose event or fields this client does not know is
// an `unknown` event. Fields the client does not know are kept as they came.
function parseLine(line, shapes) {
  let object;
  try {
    object = JSON.parse(line);
  } catch {
    return { event: 'raw', line };
  }
  if (object === null || typeof object !== 'object' || Array.isArray(object) || !isString(object.event)) {
    return { event: 'raw', line };
  }
  const name = object.event;
  const shape = Object.prototype.hasOwnProperty.call(shapes, name) ? shapes[name] : undefined;
  if (shape === undefined || !matches(object, shape)) {
    return { event: 'unknown', name, data: object, line };
  }
  const decode = decoders[name];
  return decode ? decode(object) : object;
}

const lineKinds = {
  capture: captureShapes,
  mic: micShapes,
  speakers: speakerShapes,
  windows: windowShapes,
};

function parseEventLine(line, kind = 'capture') {
  const shapes = lineKinds[kind];
  if (!shapes) throw new TypeError(`Unknown line kind: ${kind}`);
  return parseLine(line, shapes);
}

// ---- long-running modes ------------------------------------------------------------------

function readLines(stream, shapes, deliver) {
  const splitter = new LineSplitter();
  stream.on('data', (bytes) => {
    for (const line of splitter.push(bytes)) deliver(parseLine(line, shapes));
  });
  stream.on('end', () => {
    for (const line of splitter.end()) deliver(parseLine(line, shapes));
  });
}

// A started helper in a mode that runs until stopped: an EventEmitter of 'event' (every
// parsed line) and 'exit', with stop() and the exit status as a promise.
class HelperProcess extends EventEmitter {
  constructor(args, options) {
    super();
    const { child, exited } = startHelper(args, options);
    this.child = child;
    this.pid = child.pid;
    this.exited = exited;
    this.exitStatus = null;
    exited.then(
      (status) => {
        this.exitStatus = status;
        this.emit('exit', status);
      },
      () => {},
    );
  }

  get running() {
    return this.exitStatus === null && this.child.exitCode === null && this.child.signalCode === null;
  }

  // SIGTERM, then SIGKILL when the helper has not ended within timeoutMs. Resolves once the
  // helper is reaped and everything it wrote has been delivered.
  stop(timeoutMs = DEFAULT_STOP_TIMEOUT_MS) {
    if (this.running) {
      sendSignal(this.child, 'SIGTERM');
      const timer = unrefTimer(timeoutMs, () => {
        if (this.running) sendSignal(this.child, 'SIGKILL');
      });
      this.exited.then(
        () => clearTimeout(timer),
        () => clearTimeout(timer),
      );
    }
    return this.exited;
  }

  deliver(event) {
    this.emit('event', event);
  }
}

function describeStatus(status) {
  return status.signal ? status.signal : `status ${status.code}`;
}

// Why a helper's end lost audio, if it did: a signal the client did not send (a crash, or a
// kill by someone else), or a stream cut inside a chunk.
function endFailure(status, sent, partialBytes) {
  if (status.signal && !sent.has(status.signal)) {
    return new HelperExitError('helper_crashed', `The helper was ended by ${status.signal}, which the client did not send.`, status);
  }
  // A kill after the stop's timeout may cut a chunk; that end was asked for.
  if (partialBytes > 0 && !sent.has('SIGKILL')) {
    return new HelperExitError(
      'truncated_stream',
      `The helper ended (${describeStatus(status)}) in the middle of a PCM chunk; ${partialBytes} bytes of it were lost.`,
      status,
    );
  }
  return null;
}

// Chunk boundaries carry no meaning in the stream, so a reader that falls behind gets all
// it has missed at once and catches up.
function joinChunks(chunks, samples) {
  if (chunks.length === 1) return chunks[0];
  const joined = new Int16Array(samples);
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.length;
  }
  return joined;
}

class CaptureProcess extends HelperProcess {
  constructor(options) {
    super([], options);
    this.highWaterMark = options.highWaterMark || DEFAULT_HIGH_WATER_MARK;
    this.queue = [];
    this.queuedBytes = 0;
    this.iterating = false;
    // The reader left the loop: nothing more is kept for it.
    this.released = false;
    // Stopping or ended: the helper is no longer held back, so its pipes can close.
    this.draining = false;
    this.held = false;
    this.waiter = null;
    this.failure = null;
    // The helper is reaped and the way it ended judged.
    this.finished = false;
    this.parser = new ChunkParser();

    readLines(this.child.stderr, captureShapes, (e) => this.deliver(e));
    this.child.stdout.on('data', (bytes) => {
      if (this.parser.error) return;
      for (const chunk of this.parser.push(bytes)) this.take(chunk);
      if (this.parser.error) this.abandon(this.parser.error);
    });
    // Its last bytes must be read for 'close' (and the exit status) to come.
    this.child.once('exit', () => this.drain());
    this.exited.then(
      (status) => this.finish(endFailure(status, sentSignals.get(this.child), this.parser.error ? 0 : this.parser.buffered)),
      (error) => this.finish(error),
    );
  }

  take(chunk) {
    this.emit('chunk', chunk);
    // Chunks wait for the iterator unless only 'chunk' listeners take them.
    if (this.released || (!this.iterating && this.listenerCount('chunk') > 0)) return;
    this.queue.push(chunk);
    this.queuedBytes += chunk.byteLength;
    // A reader that falls behind holds the helper back instead of growing this queue.
    if (this.queuedBytes > this.highWaterMark && !this.draining && !this.held) {
      this.held = true;
      this.child.stdout.pause();
    }
    this.wake();
  }

  letGo() {
    if (!this.held) return;
    this.held = false;
    this.child.stdout.resume();
  }

  drain() {
    this.draining = true;
    this.letGo();
  }

  // A stream that cannot be parsed any further: the rest is discarded and the helper ended.
  abandon(error) {
    this.failure = this.failure || error;
    this.drain();
    this.wake();
    this.stop().catch(() => {});
  }

  finish(failure) {
    this.failure = this.failure || failure;
    this.finished = true;
    this.wake();
  }

  wake() {
    if (this.waiter) {
      const w = this.waiter;
      this.waiter = null;
      w();
    }
  }

  stop(timeoutMs) {
    this.drain();
    return super.stop(timeoutMs);
  }

  async next() {
    for (;;) {
      if (this.queue.length > 0) {
        const value = joinChunks(this.queue, this.queuedBytes / 2);
        this.queue = [];
        this.queuedBytes = 0;
        this.letGo();
        return { value, done: false };
      }
      if (this.failure) throw this.failure;
      if (this.finished || this.released) return { value: undefined, done: true };
      await new Promise((resolve) => {
        this.waiter = resolve;
      });
    }
  }

  [Symbol.asyncIterator]() {
    this.iterating = true;
    return {
      next: () => this.next(),
      // Leaving the loop early ends the capture.
      return: async () => {
        this.iterating = false;
        this.released = true;
        this.queue = [];
        this.queuedBytes = 0;
        await this.stop().catch(() => {});
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

class MicWatcher extends HelperProcess {
  constructor(options) {
    super(['--watch-mic'], options);
    readLines(this.child.stderr, micShapes, (e) => this.deliver(e));
    this.child.stdout.resume();
  }
}

class SpeakerWatcher extends HelperProcess {
  constructor(options) {
    super(['--watch-speakers'], options);
    readLines(this.child.stdout, speakerShapes, (e) => this.deliver(e));
    // Standard error repeats each `ax` line; anything else there (a scenario error) is news.
    readLines(this.child.stderr, speakerShapes, (e) => {
      if (e.event !== 'ax') this.deliver(e);
    });
  }
}

function capture(options = {}) {
  return new CaptureProcess(options);
}

function watchMic(options = {}) {
  return new MicWatcher(options);
}

function watchSpeakers(options = {}) {
  return new SpeakerWatcher(options);
}

// ---- one-shot modes ----------------------------------------------------------------------

function collect(stream) {
  const parts = [];
  stream.on('data', (b) => parts.push(b));
  return new Promise((resolve) => stream.on('end', () => resolve(Buffer.concat(parts))));
}

function errorFromLine(event, status) {
  if (event.event === 'error' && isString(event.code)) {
    return codedError(event.code, event.message || `The helper answered with the error ${event.code}.`, {
      exitCode: status.code,
    });
  }
  return null;
}

function timeLimit(options) {
  const limit = options.timeoutMs === undefined ? DEFAULT_ONE_SHOT_TIMEOUT_MS : options.timeoutMs;
  if (typeof limit !== 'number' || !(limit > 0)) throw new RangeError(`timeoutMs must be a positive number of milliseconds, not ${limit}.`);
  return limit;
}

// Runs a one-shot mode to its end, within a time limit: a helper still running then is
// killed.
async function runOnce(args, expected, options) {
  const limit = timeLimit(options);
  const { child, exited } = startHelper(args, options);
  let timedOut = false;
  const timer = unrefTimer(limit, () => {
    timedOut = true;
    sendSignal(child, 'SIGKILL');
  });
  let out, err, status;
  try {
    [out, err, status] = await Promise.all([collect(child.stdout), collect(child.stderr), exited]);
  } finally {
    clearTimeout(timer);
  }
  const lines = out.toString('utf8').split('\n').filter((l) => l.length > 0);
  const stderrLines = err.toString('utf8').split('\n').filter((l) => l.length > 0);
  const events = lines.map((l) => parseLine(l, windowShapes));
  const found = events.find((e) => e.event === expected);
  if (found && status.code === 0) return found;
  if (timedOut) {
    throw codedError('helper_timeout', `The helper did not answer within ${limit} ms and was ended.`, {
      timeoutMs: limit,
      exitCode: status.code,
      signal: status.signal,
    });
  }
  for (const event of events) {
    const error = errorFromLine(event, status);
    if (error) throw error;
  }
  for (const line of stderrLines) {
    const error = errorFromLine(parseLine(line, captureShapes), status);
    if (error) throw error;
  }
  throw codedError(
    'unexpected_output',
    `The helper ended with ${describeStatus(status)} without a ${expected} line.`,
    { exitCode: status.code, signal: status.signal, stdout: lines, stderr: stderrLines },
  );
}

async function meetingWindows(options = {}) {
  const line = await runOnce(['--meeting-windows'], 'windows', options);
  return line.windows;
}

function badArguments(message) {
  return codedError('bad_arguments', message);
}

async function captureWindow(id, options = {}) {
  // Each value is one argument of its own, right after its option.
  if (!Number.isInteger(id)) throw badArguments(`The window ID must be an integer, not ${String(id)}.`);
  if (typeof options.expectTitle !== 'string') throw badArguments('expectTitle must be the title the window is expected to have.');
  const args = ['--capture-window', String(id), '--expect-title', options.expectTitle];
  if (options.maxSide !== undefined) {
    if (typeof options.maxSide !== 'number') throw badArguments(`maxSide must be a number, not ${String(options.maxSide)}.`);
    args.push('--max-side', String(options.maxSide));
  }
  if (options.thumbOnly) args.push('--thumb-only');
  const line = await runOnce(args, 'capture', options);
  const { event, ...image } = line;
  return image;
}

// ---- WAV ---------------------------------------------------------------------------------

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV file holding dataBytes of samples.
function wavHeader(dataBytes, sampleRate = SAMPLE_RATE) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(Math.min(36 + dataBytes, 0xffffffff), 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); // PCM
  h.writeUInt16LE(1, 22); // mono
  h.writeUInt32LE(sampleRate, 24);
  h.writeUInt32LE(sampleRate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(Math.min(dataBytes, 0xffffffff), 40);
  return h;
}

function sampleBytes(samples) {
  return Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
}

// Writes chunks as they come and fills in the header's sizes on close().
function createWavWriter(file) {
  let dataBytes = 0;
  let closed = false;
  let failure = null;
  const noteFailure = (promise) => {
    promise.catch((error) => {
      failure = failure || error;
    });
    return promise;
  };
  const opened = fs.promises.open(file, 'w');
  let chain = noteFailure(opened.then((fh) => fh.write(wavHeader(0), 0, 44, 0)));
  return {
    write(samples) {
      if (closed) throw codedError('ERR_WAV_CLOSED', 'The WAV writer is closed.');
      // A file that cannot be written ends the recording rather than losing it quietly.
      if (failure) throw failure;
      const bytes = Buffer.from(sampleBytes(samples));
      const position = 44 + dataBytes;
      dataBytes += bytes.length;
      chain = noteFailure(chain.then(() => opened).then((fh) => fh.write(bytes, 0, bytes.length, position)));
    },
    get samples() {
      return dataBytes / 2;
    },
    async close() {
      if (closed) return;
      closed = true;
      const fh = await opened;
      try {
        await chain;
        await fh.write(wavHeader(dataBytes), 0, 44, 0);
      } finally {
        await fh.close();
      }
    },
  };
}

// Records every chunk of an iterable (a capture) into a WAV file; resolves with the number
// of samples once the iterable has ended and the file is complete.
async function writeWav(file, chunks) {
  const wav = createWavWriter(file);
  try {
    for await (const chunk of chunks) wav.write(chunk);
  } finally {
    await wav.close();
  }
  return wav.samples;
}

module.exports = {
  SAMPLE_RATE,
  HelperExitError,
  capture,
  watchMic,
  watchSpeakers,
  meetingWindows,
  captureWindow,
  helperPath,
  parseEventLine,
  LineSplitter,
  ChunkParser,
  wavHeader,
  createWavWriter,
  writeWav,
};
