'use strict';
// Every line the helper writes, as the fields each event has: written once here, checked
// against the typings (index.d.ts) by the test suite, and used to turn a line into the typed
// record the client hands out.

const { checkLineKind } = require('./options');

// A field's check, carrying what it checks so that the typings can be compared with it.
const field = (kind, test, details = {}) => Object.assign(test, { kind, ...details });
const int = field('number', (v) => Number.isSafeInteger(v));
const string = field('string', (v) => typeof v === 'string');
const bool = field('boolean', (v) => typeof v === 'boolean');
const oneOf = (...values) => field('literal', (v) => values.includes(v), { values });
const optional = (f) => field('optional', (v) => v === undefined || f(v), { of: f });
const nullable = (f) => field('nullable', (v) => v === null || f(v), { of: f });
const arrayOf = (f) => field('array', (v) => Array.isArray(v) && v.every(f), { of: f });
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasFields = (o, fields) => Object.entries(fields).every(([key, test]) => test(o[key]));
const record = (fields) => field('object', (v) => isObject(v) && hasFields(v, fields), { fields });
// Text the client hands out as something else (`decoded`: what, for the typings).
const base64 = (test) =>
  field('decoded', (v) => typeof v === 'string' && /^[A-Za-z0-9+/]*={0,2}$/.test(v) && v.length % 4 === 0 && test(v), {
    decoded: 'Buffer',
  });

// ---- capture (standard error) ------------------------------------------------------------

const REBUILD_REASONS = [
  'default_output_changed',
  'output_device_lost',
  'output_format_changed',
  'aggregate_rate_changed',
  'tap_format_changed',
  'stream_format_changed',
  'io_stalled',
  'unknown',
];
const candidates = {
  rateSource: oneOf('stream', 'aggregate', 'output', 'tap'),
  streamRate: int,
  aggregateRate: int,
  outputRate: int,
};
const graph = {
  sampleRate: int,
  tapSampleRate: int,
  channels: int,
  tapBufferIndex: int,
  layout: oneOf('interleaved', 'planar', 'unknown'),
  formatLayout: oneOf('interleaved', 'planar'),
  tapBuffers: int,
};
const coded = { code: string, message: string };

// Each event: its variants, the first whose fields all match is the line's.
const captureEvents = {
  started: [{ ...graph, startupMs: int, ...candidates }],
  rebuilt: [
    { reason: oneOf(...REBUILD_REASONS), ...graph, gapMs: int, ...candidates },
    {
      reason: oneOf('measured_rate_mismatch'),
      sampleRate: int,
      previousSampleRate: int,
      measuredRate: int,
      tapSampleRate: int,
      gapMs: int,
      ...candidates,
      rateSource: oneOf('measured'),
    },
  ],
  rate_checked: [
    { outcome: oneOf('agrees'), sampleRate: int, measuredRate: int },
    { outcome: oneOf('unsteady'), sampleRate: int },
  ],
  status: [
    {
      callbacks: int,
      emptyCallbacks: int,
      frames: int,
      silentFrames: int,
      paddedFrames: int,
      convertErrors: int,
      droppedFrames: int,
      silentForMs: int,
      rebuilds: int,
      // Absent from older helpers.
      readerHeldMs: optional(int),
    },
  ],
  padding: [
    {
      frames: int,
      paddedFrames: int,
      settlingFrames: int,
      droppedFrames: int,
      droppedSettlingFrames: int,
      sampleRate: int,
    },
  ],
  warning: [coded],
  error: [coded],
  stopped: [{}],
};

// ---- watchers ----------------------------------------------------------------------------

const micEvents = {
  mic: [{ users: arrayOf(record({ pid: nullable(int), ancestors: arrayOf(int), bundleId: optional(string) })) }],
  error: [coded],
};

// An accessibility node travels as [parent, role, subrole, title, description, value,
// classes, domIdentifier] and is handed out as a record of these names, with its index.
const NODE_FIELDS = ['parent', 'role', 'subrole', 'title', 'description', 'value', 'classes', 'domIdentifier'];
const nodeRecord = field(
  'decoded',
  (n) => Array.isArray(n) && n.length >= NODE_FIELDS.length && int(n[0]) && n.slice(1, NODE_FIELDS.length).every(string),
  { decoded: record({ index: int, parent: int, ...Object.fromEntries(NODE_FIELDS.slice(1).map((k) => [k, string])) }) },
);

const speakerEvents = {
  ax: [{ trusted: bool }],
  snapshot: [{ app: oneOf('zoom', 'teams', 'meet'), pid: int, windows: arrayOf(record({ title: string, nodes: arrayOf(nodeRecord) })) }],
  read: [{ pids: arrayOf(int) }],
  error: [coded],
};

// ---- one-shot modes (standard output) ----------------------------------------------------

const windowEvents = {
  windows: [{ windows: arrayOf(record({ id: int, bundleId: string, title: string, x: int, y: int, width: int, height: int })) }],
  capture: [
    {
      width: int,
      height: int,
      gray: base64((v) => Buffer.from(v, 'base64').length === 72),
      jpeg: optional(base64(() => true)),
    },
  ],
  error: [{ code: string }],
};

const lineKinds = { capture: captureEvents, mic: micEvents, speakers: speakerEvents, windows: windowEvents };

// Turns what a line carries into the typed record the client hands out.
const decoders = {
  snapshot: (o) => ({
    ...o,
    windows: o.windows.map((w) => ({
      ...w,
      nodes: w.nodes.map((n, index) => ({ index, ...Object.fromEntries(NODE_FIELDS.map((k, i) => [k, n[i]])) })),
    })),
  }),
  capture: (o) => {
    const out = { ...o, gray: Buffer.from(o.gray, 'base64') };
    if (o.jpeg !== undefined) out.jpeg = Buffer.from(o.jpeg, 'base64');
    return out;
  },
};

// One line as the record of its event. Never throws: a line that is not a JSON object with
// an `event` name is a `raw` event, one whose event or fields this client does not know is
// an `unknown` event. Fields the client does not know are kept as they came.
function parseLine(line, events) {
  let object;
  try {
    object = JSON.parse(line);
  } catch {
    return { event: 'raw', line };
  }
  if (!isObject(object) || typeof object.event !== 'string') return { event: 'raw', line };
  const name = object.event;
  const variants = Object.prototype.hasOwnProperty.call(events, name) ? events[name] : [];
  if (!variants.some((fields) => hasFields(object, fields))) return { event: 'unknown', name, data: object, line };
  const decode = decoders[name];
  return decode ? decode(object) : object;
}

function parseEventLine(line, kind = 'capture') {
  checkLineKind(line, kind, lineKinds);
  return parseLine(line, lineKinds[kind]);
}

module.exports = { lineKinds, parseLine, parseEventLine };
