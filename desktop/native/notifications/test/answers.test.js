'use strict';
// Every kind of answer the system can give, delivered on the calling thread, from another
// thread at once, and from another thread after a delay.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadSim, firstAnswer } = require('./support');

const deliveries = [
  { answer: 'callingThread' },
  { answer: 'otherThread' },
  { answer: 'otherThread', delayMs: 40 },
];

// config: the script; settings/request: the expected callback arguments.
const cases = [
  {
    name: 'settings are passed on unchanged',
    config: { settings: { authorizationStatus: 2, alertSetting: 1 } },
    settings: [null, { authorizationStatus: 2, alertSetting: 1 }],
    request: [null, true],
  },
  {
    name: 'values beyond 32 bits and below zero survive',
    config: { settings: { authorizationStatus: 2 ** 40 + 3, alertSetting: -1 }, granted: false },
    settings: [null, { authorizationStatus: 2 ** 40 + 3, alertSetting: -1 }],
    request: [null, false],
  },
  {
    name: 'an answer without settings; a declined request',
    config: { settings: null, granted: false },
    settings: ['no settings', undefined],
    request: [null, false],
  },
  {
    name: 'a failed request counts as not granted, its error is not passed on',
    config: { granted: false, requestError: 'The operation couldn’t be completed.' },
    request: [null, false],
  },
  {
    name: 'a granted request with an error from the system is still granted',
    config: { granted: true, requestError: 'ignored' },
    request: [null, true],
  },
  {
    name: 'no main bundle identifier',
    config: { bundleIdentifier: null },
    settings: ['no bundle identifier', undefined],
    request: ['no bundle identifier', undefined],
    centerQueries: 0,
  },
  {
    name: 'the center raises an exception',
    config: { center: { name: 'NSInternalInconsistencyException', reason: 'bundle “x” is not an app' } },
    settings: ['NSInternalInconsistencyException: bundle “x” is not an app', undefined],
    request: ['NSInternalInconsistencyException: bundle “x” is not an app', undefined],
  },
  {
    name: 'no center and no message',
    config: { center: 'none' },
    settings: ['unknown error', undefined],
    request: ['unknown error', undefined],
  },
];

for (const delivery of deliveries) {
  const how = delivery.delayMs
    ? `from another thread after ${delivery.delayMs} ms`
    : delivery.answer === 'otherThread' ? 'from another thread' : 'on the calling thread';
  test(`answers ${how}`, async (t) => {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const sim = loadSim({ ...c.config, ...delivery });
        const calls = [
          ['getSettings', c.settings],
          ['requestAuthorization', c.request],
        ].filter(([, expected]) => expected);
        for (const [name, expected] of calls) {
          const answer = await firstAnswer((callback) => sim.addon[name](callback));
          assert.deepEqual(answer, { self: undefined, args: expected, afterReturn: true }, name);
          if (expected[0] === null && name === 'getSettings') {
            assert.deepEqual(Object.keys(answer.args[1]), ['authorizationStatus', 'alertSetting']);
          }
        }
        const stats = sim.stats();
        assert.equal(stats.centerQueries, c.centerQueries ?? calls.length);
        if (c.request && stats.authorizationRequests > 0) {
          assert.equal(stats.lastOptions, 7, 'alert, sound and badge');
        }
      });
    }
  });
}

test('bundleIdentifier passes the identifier on, or null', () => {
  for (const identifier of ['com.kelvora.desktop', 'com.kelvora.dé-skt✓p', null]) {
    const sim = loadSim({ bundleIdentifier: identifier });
    assert.equal(sim.addon.bundleIdentifier(), identifier);
    assert.equal(sim.addon.bundleIdentifier(1, 2, 3), identifier);
  }
});
