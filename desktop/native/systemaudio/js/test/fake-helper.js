'use strict';
// A stand-in for the helper that misbehaves on purpose, for the faults the real one never
// shows: `node fake-helper.js <behaviour> <the client's arguments...>` (support.fakeHelper
// makes an executable that runs it). Its PCM is a running sample counter, so a reader can
// tell that nothing was lost or reordered.

const fs = require('node:fs');

const behaviour = process.argv[2];
const SAMPLES_PER_CHUNK = 160;
let counter = 0;

function chunk(samples = SAMPLES_PER_CHUNK) {
  const bytes = Buffer.alloc(4 + samples * 2);
  bytes.writeUInt32LE(samples * 2, 0);
  for (let i = 0; i < samples; i++) bytes.writeInt16LE(counter++ % 32768, 4 + 2 * i);
  return bytes;
}

// The client's pipes are blocking on this side: a write waits for the reader.
const out = (bytes) => fs.writeSync(1, bytes);
const line = (object) => fs.writeSync(2, `${JSON.stringify(object)}\n`);
const every = (ms, action) => setInterval(action, ms);

const behaviours = {
  // Writes like a capture; SIGTERM only makes it write half a chunk and fall silent.
  'ignore-term': () => {
    const writing = every(10, () => out(chunk()));
    process.on('SIGTERM', () => {
      clearInterval(writing);
      out(chunk().subarray(0, 4 + SAMPLES_PER_CHUNK));
      every(1000, () => {});
    });
  },
  // Writes as fast as the reader takes it.
  flood: () => {
    for (;;) out(chunk());
  },
  // A chunk, then one of an odd length, then goes on running.
  'odd-chunk': () => {
    out(chunk());
    const odd = Buffer.alloc(4 + 3);
    odd.writeUInt32LE(3, 0);
    out(odd);
    every(10, () => out(chunk()));
  },
  // Some chunks, then ends by the signal named after the colon.
  'self-kill': (signal) => {
    for (let i = 0; i < 5; i++) out(chunk());
    setTimeout(() => process.kill(process.pid, signal), 50);
  },
  // Writes like a capture; SIGTERM makes it write half a chunk and exit normally, as a stop
  // cut short at its deadline would.
  'cut-on-term': () => {
    every(10, () => out(chunk()));
    process.on('SIGTERM', () => {
      out(chunk().subarray(0, 4 + SAMPLES_PER_CHUNK));
      process.exit(0);
    });
  },
  // Whole chunks, then half of one, then a normal exit.
  truncate: () => {
    for (let i = 0; i < 3; i++) out(chunk());
    out(chunk().subarray(0, 4 + SAMPLES_PER_CHUNK));
    process.exit(0);
  },
  // Says nothing and never ends by itself.
  hang: () => {
    process.on('SIGTERM', () => {});
    every(1000, () => {});
  },
  // Leaves a process behind that holds standard output for 30 s, then runs until signalled.
  orphan: () => {
    const { spawn } = require('node:child_process');
    const kept = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'], { stdio: ['ignore', 'inherit', 'ignore'] });
    line({ event: 'orphan', pid: kept.pid });
    if (process.env.FAKE_KEPT_FILE) fs.writeFileSync(process.env.FAKE_KEPT_FILE, String(kept.pid));
    out(chunk());
    every(1000, () => {});
  },
  // Reports the scenario it was given, then runs until signalled.
  env: () => {
    line({ event: 'env', sim: process.env.KELVORA_SIM ?? null, args: process.argv.slice(3) });
    every(1000, () => {});
  },
};

// Without a behaviour (as when `node --test test/` loads every file here) it does nothing.
if (behaviour) {
  const [name, argument] = behaviour.split(':');
  behaviours[name](argument);
}
