'use strict';
// AppKit's windows belong to the main thread: called from a worker thread, both functions
// answer false and touch nothing.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { glass, sim, PREVENTS_ACTIVATION, framedWindow } = require('./sim.js');

const MASK = { width: 10, height: 10, shapes: [{ x: 0, y: 0, width: 10, height: 10, radius: 2 }] };

// Runs both functions on a worker thread with the given handle and mask, as the main thread
// would, and answers what they returned.
function callFromWorker(handle, mask) {
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { glass } = require(${JSON.stringify(path.join(__dirname, 'sim.js'))});
    const handle = Buffer.from(workerData.handle);
    parentPort.postMessage([
      glass.setGlassMask(handle, workerData.mask),
      glass.setGlassMask(handle, null),
      glass.preventActivation(handle),
    ]);`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData: { handle, mask } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`worker ended (${code}) without answering`)));
  });
}

test('from a worker thread every call answers false and changes nothing', async () => {
  sim.reset();
  const { window, views } = framedWindow();
  const before = sim.stats().calls;
  assert.deepEqual(await callFromWorker(views.button, MASK), [false, false, false]);
  assert.equal(sim.stats().calls, before, 'no seam call from the worker');
  assert.equal(sim.maskWrites(views.glass), 0);
  assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), undefined);

  // The same handle on the main thread does reach the window.
  assert.equal(glass.setGlassMask(views.button, MASK), true);
  assert.equal(glass.preventActivation(views.button), true);
  assert.equal(sim.maskWrites(views.glass), 1);
});
