'use strict';
// How a call lives: it keeps the event loop alive until its answer, calls back once, and
// never mixes its answer with another call's.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadSim, firstAnswer, abruptExitEnv, runNode } = require('./support');

test('a pending call keeps the process running until the answer arrives', async (t) => {
  for (const [name, expected] of [
    ['requestAuthorization', 'answer null true'],
    ['getSettings', 'answer null {"authorizationStatus":2,"alertSetting":2}'],
  ]) {
    await t.test(name, async () => {
      // Nothing but the pending call is left on the loop after the script's first turn.
      const run = await runNode(`
        const sim = require(process.env.SIM);
        sim.configure({ answer: 'otherThread', delayMs: 150 });
        sim.addon.${name}((error, value) => console.log('answer', error, JSON.stringify(value)));
        process.on('exit', () => console.log('exit'));`);
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, `${expected}\nexit\n`);
    });
  }
});

test('a call never answered keeps the process running; an answered one does not', async (t) => {
  for (const [answer, expected] of [
    ['held', 'still running\n'],
    ['callingThread', 'answered\nexit\n'],
    ['otherThread', 'answered\nexit\n'],
  ]) {
    await t.test(answer, async () => {
      // The unreferenced timer fires only if something else holds the loop open.
      const run = await runNode(
        `const sim = require(process.env.SIM);
         sim.configure({ answer: '${answer}' });
         sim.addon.requestAuthorization(() => console.log('answered'));
         let byTimer = false;
         setTimeout(() => { byTimer = true; console.log('still running'); process.exit(0); }, 1000).unref();
         process.on('exit', () => { if (!byTimer) console.log('exit'); });`,
        { env: abruptExitEnv() },
      );
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, expected);
    });
  }
});

test('each callback runs at most once, with two arguments, even if the system answers twice', async () => {
  const run = await runNode(`
    const sim = require(process.env.SIM);
    const seen = [];
    const record = (label) => function () { seen.push(label + ':' + arguments.length); };
    for (const answer of ['callingThread', 'otherThread']) {
      for (const answerTwice of [false, true]) {
        const label = answer + (answerTwice ? '-twice' : '');
        for (const config of [{}, { bundleIdentifier: null }, { center: 'none' }]) {
          sim.configure({ ...config, answer, answerTwice });
          sim.addon.getSettings(record(label + '-settings'));
          sim.addon.requestAuthorization(record(label + '-request'));
        }
      }
    }
    process.on('exit', () => console.log(seen.sort().join('\\n')));`);
  assert.equal(run.status, 0, run.stderr);
  const expected = [];
  for (const label of ['callingThread', 'callingThread-twice', 'otherThread', 'otherThread-twice']) {
    for (const kind of ['request', 'settings']) {
      expected.push(...Array(3).fill(`${label}-${kind}:2`));
    }
  }
  assert.equal(run.stdout, `${expected.sort().join('\n')}\n`);
});

test('concurrent calls each receive their own answer', async () => {
  const sim = loadSim();
  const pending = [];
  for (let i = 0; i < 60; i++) {
    sim.configure({
      answer: i % 3 === 0 ? 'callingThread' : 'otherThread',
      delayMs: (i * 7) % 5,
      settings: { authorizationStatus: i, alertSetting: 1000 - i },
      granted: i % 2 === 0,
    });
    pending.push(firstAnswer((callback) => sim.addon.getSettings(callback)));
    pending.push(firstAnswer((callback) => sim.addon.requestAuthorization(callback)));
  }
  const answers = await Promise.all(pending);
  answers.forEach((answer, n) => {
    const i = Math.floor(n / 2);
    const expected = n % 2 === 0 ? { authorizationStatus: i, alertSetting: 1000 - i } : i % 2 === 0;
    assert.deepEqual(answer.args, [null, expected], `call ${n}`);
  });
});
