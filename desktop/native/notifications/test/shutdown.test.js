'use strict';
// Ending a worker or the whole process while calls are outstanding: no crash, no stray
// callback, and (in the sanitizer build) no leak and no bad memory access.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { abruptExitEnv, runNode } = require('./support');

test('a worker ends before its answers are delivered', async () => {
  const fixture = path.join(__dirname, 'fixtures', 'worker-teardown.js');
  const run = await runNode(`require(${JSON.stringify(fixture)})`);
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(
    run.stdout,
    'after the worker ended: held 2, answered 2\n' +
      'queued when the worker ended: exit 7, answered 2, stray false\n',
  );
});

test('workers end while answers race in from other threads', async () => {
  const run = await runNode(`
    const { Worker } = require('node:worker_threads');
    const sim = require(process.env.SIM);
    const perWorker = 100;
    const workers = [];
    sim.configure({ answer: 'otherThread', delayMs: 1 });
    for (let w = 0; w < 6; w++) {
      const worker = new Worker(\`
        const { parentPort } = require('node:worker_threads');
        const { addon } = require(process.env.SIM);
        for (let i = 0; i < \${perWorker}; i++) {
          addon[i % 2 ? 'getSettings' : 'requestAuthorization'](() => parentPort.postMessage('answer'));
        }\`, { eval: true });
      // Stop it as soon as the first answer is in, with most still on their way.
      worker.once('message', () => worker.terminate());
      workers.push(new Promise((resolve) => worker.once('exit', resolve)));
    }
    Promise.all(workers).then(() => {
      sim.settle();
      const { answered, inFlight } = sim.stats();
      console.log('answered', answered, 'in flight', inFlight);
    });`);
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'answered 600 in flight 0\n');
});

test('the process exits while calls are held, sleeping or being answered', async () => {
  const run = await runNode(
    `const sim = require(process.env.SIM);
     for (const config of [
       { answer: 'held' },
       { answer: 'otherThread', delayMs: 500 },
       { answer: 'otherThread', delayMs: 0 },
     ]) {
       sim.configure(config);
       for (let i = 0; i < 20; i++) {
         sim.addon.getSettings(() => {});
         sim.addon.requestAuthorization(() => {});
       }
     }
     process.exit(0);`,
    { env: abruptExitEnv() },
  );
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, '');
});
