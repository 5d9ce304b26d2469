'use strict';
// A missing or non-function callback is refused synchronously, before anything is asked.

const test = require('node:test');
const assert = require('node:assert/strict');
const { ADDON, loadSim, firstAnswer, runNode } = require('./support');

const badArguments = [[], [42], ['x'], [null], [undefined], [{}], [[() => {}]]];

function assertRefused(call) {
  assert.throws(call, (error) => {
    assert.ok(error instanceof TypeError);
    assert.equal(error.message, 'expected a callback');
    assert.equal(error.code, undefined);
    return true;
  });
}

test('every non-function first argument throws the type error "expected a callback"', () => {
  const sim = loadSim();
  for (const addon of [require(ADDON), sim.addon]) {
    for (const name of ['getSettings', 'requestAuthorization']) {
      for (const args of badArguments) {
        assertRefused(() => addon[name](...args));
      }
    }
  }
  // Nothing reached the service: not even the bundle was looked up.
  const stats = sim.stats();
  assert.equal(stats.bundleQueries, 0);
  assert.equal(stats.centerQueries, 0);
  assert.equal(stats.settingsRequests + stats.authorizationRequests, 0);
});

test('a refused call leaves nothing behind that keeps the process running', async () => {
  const run = await runNode(`
    const { addon } = require(process.env.SIM);
    for (const name of ['getSettings', 'requestAuthorization']) {
      for (const bad of [undefined, 42, 'x']) {
        try { addon[name](bad); } catch (error) { process.stdout.write(error.message + ';'); }
      }
    }`);
  assert.equal(run.timedOut, false);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'expected a callback;'.repeat(6));
});

test('arguments after the callback are ignored', async () => {
  const { addon } = loadSim({ granted: true });
  const answer = await firstAnswer((callback) => addon.requestAuthorization(callback, 42, 'x'));
  assert.deepEqual(answer.args, [null, true]);
});
