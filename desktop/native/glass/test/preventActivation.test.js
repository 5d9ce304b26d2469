'use strict';
// preventActivation: sends YES to the window's private activation setter when it has one.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { glass, sim, PREVENTS_ACTIVATION, framedWindow } = require('./sim.js');

beforeEach(() => sim.reset());

test('switches the window of the handle view and answers true', () => {
  const { window, views } = framedWindow();
  assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), undefined);
  assert.equal(glass.preventActivation(views.button), true);
  assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), true);
  // Once more is harmless: the setting only goes one way.
  assert.equal(glass.preventActivation(views.content), true);
  assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), true);
});

test('only the window of the handle is switched', () => {
  const a = framedWindow();
  const b = framedWindow();
  assert.equal(glass.preventActivation(b.views.glass), true);
  assert.equal(sim.boolSent(a.window, PREVENTS_ACTIVATION), undefined);
  assert.equal(sim.boolSent(b.window, PREVENTS_ACTIVATION), true);
});

test('a window without the private selector is left alone', () => {
  // Names close to the real one must not be mistaken for it.
  for (const selectors of [[], ['_setPreventsActivation'], ['setPreventsActivation:'], ['_setPreventsActivation:x']]) {
    const { window, views } = framedWindow({ selectors });
    assert.equal(glass.preventActivation(views.content), false, selectors.join());
    for (const s of selectors) assert.equal(sim.boolSent(window, s), undefined);
  }
});

test('no argument, a non-buffer, or a view without window answers false', () => {
  assert.equal(glass.preventActivation(), false);
  for (const value of [undefined, null, 0, 'window', {}, [], new ArrayBuffer(8), Symbol('w'), 8n]) {
    assert.equal(glass.preventActivation(value), false, String(value));
  }
  const loose = sim.createView(false);
  assert.equal(glass.preventActivation(loose), false);
  assert.equal(sim.stats().callsOutsidePool, 0);
});
