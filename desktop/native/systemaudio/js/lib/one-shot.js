'use strict';
// meetingWindows() and captureWindow(): one-shot modes run to their end within a time limit.

const { Helper } = require('./helper-process');
const { parseLine, lineKinds } = require('./event-shapes');
const { codedError, describeStatus } = require('./errors');
const { checkOptions, checkWindowId } = require('./options');

// Listing or capturing a window takes well under a second; the platform's call has no limit
// of its own, so a helper that is still busy after this is taken as stuck.
const DEFAULT_ONE_SHOT_TIMEOUT_MS = 10000;

// Everything a stream carries until it ends or is let go.
function collect(stream) {
  const parts = [];
  stream.on('data', (b) => parts.push(b));
  return new Promise((resolve) => {
    const done = () => resolve(Buffer.concat(parts));
    stream.once('end', done);
    stream.once('close', done);
  });
}

function errorFromLine(event, status) {
  if (event.event === 'error' && typeof event.code === 'string') {
    return codedError(event.code, event.message || `The helper answered with the error ${event.code}.`, {
      exitCode: status.code,
    });
  }
  return null;
}

const nonEmptyLines = (bytes) =>
  bytes
    .toString('utf8')
    .split('\n')
    .filter((l) => l.length > 0);

// Runs a one-shot mode to its end, within a time limit: a helper still running then is
// killed, and the call settles shortly after whatever holds its pipes.
async function runOnce(args, expected, options) {
  const limit = options.timeoutMs ?? DEFAULT_ONE_SHOT_TIMEOUT_MS;
  const helper = new Helper(args, options, { lifeline: false });
  const out = collect(helper.child.stdout);
  const err = collect(helper.child.stderr);
  helper.killAfter(limit);
  const status = await helper.exited;
  const lines = nonEmptyLines(await out);
  const stderrLines = nonEmptyLines(await err);
  const events = lines.map((l) => parseLine(l, lineKinds.windows));
  const found = events.find((e) => e.event === expected);
  if (found && status.code === 0) return found;
  if (helper.sent.has('SIGKILL')) {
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
    const error = errorFromLine(parseLine(line, lineKinds.capture), status);
    if (error) throw error;
  }
  throw codedError('unexpected_output', `The helper ended with ${describeStatus(status)} without a ${expected} line.`, {
    exitCode: status.code,
    signal: status.signal,
    stdout: lines,
    stderr: stderrLines,
  });
}

async function meetingWindows(options) {
  const line = await runOnce(['--meeting-windows'], 'windows', checkOptions(options, ['timeoutMs']));
  return line.windows;
}

async function captureWindow(id, options) {
  checkWindowId(id);
  const checked = checkOptions(options, ['timeoutMs', 'expectTitle', 'maxSide', 'thumbOnly'], ['expectTitle']);
  // Each value is one argument of its own, right after its option.
  const args = ['--capture-window', String(id), '--expect-title', checked.expectTitle];
  if (checked.maxSide !== undefined) args.push('--max-side', String(checked.maxSide));
  if (checked.thumbOnly) args.push('--thumb-only');
  const line = await runOnce(args, 'capture', checked);
  const { event, ...image } = line;
  return image;
}

module.exports = { meetingWindows, captureWindow };
