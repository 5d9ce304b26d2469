'use strict';
// A typed client for the KelvoraSystemAudio helper: it starts the helper in one of its modes,
// reassembles what the helper writes (length-prefixed PCM chunks, JSON lines) whatever the
// pipes split, and never leaves a helper process running behind it. The parts:
//   lib/helper-process.js  finding, starting and ending the helper; its lifeline
//   lib/helper-events.js   a long-running helper as an EventEmitter with stop()
//   lib/capture.js         capture(): the PCM stream and how it ended
//   lib/readers.js         the stream's readers and their back-pressure
//   lib/watchers.js        watchMic(), watchSpeakers()
//   lib/one-shot.js        meetingWindows(), captureWindow()
//   lib/event-shapes.js    every event line's fields; parseEventLine()
//   lib/framing.js         LineSplitter, ChunkParser
//   lib/wav.js             WAV files
//   lib/options.js         what every function and option takes
//   lib/errors.js          the client's errors

const { resolveHelperPath } = require('./lib/helper-process');
const { checkOptions } = require('./lib/options');
const { HelperExitError } = require('./lib/errors');
const { capture } = require('./lib/capture');
const { watchMic, watchSpeakers } = require('./lib/watchers');
const { meetingWindows, captureWindow } = require('./lib/one-shot');
const { parseEventLine } = require('./lib/event-shapes');
const { LineSplitter, ChunkParser } = require('./lib/framing');
const { SAMPLE_RATE, wavHeader, createWavWriter, writeWav } = require('./lib/wav');

// Where the client looks for the helper with these options.
function helperPath(options) {
  return resolveHelperPath(checkOptions(options, []));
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
