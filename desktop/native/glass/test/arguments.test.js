'use strict';
// Arity and window handles: every refusal answers false before the window is touched.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { glass, sim, PREVENTS_ACTIVATION, buildWindow, framedWindow, options } = require('./sim.js');

beforeEach(() => sim.reset());

// Asserts that nothing asked the window system anything during `call`.
function untouched(call) {
  const before = sim.stats().calls;
  const result = call();
  assert.equal(sim.stats().calls, before, 'the window system was consulted');
  return result;
}

test('setGlassMask needs both arguments; undefined options are not a removal', () => {
  const { views } = framedWindow();
  glass.setGlassMask(views.content, options());
  const writes = sim.maskWrites(views.glass);
  assert.equal(
    untouched(() => glass.setGlassMask()),
    false,
  );
  assert.equal(
    untouched(() => glass.setGlassMask(views.content)),
    false,
  );
  assert.equal(
    untouched(() => glass.setGlassMask(views.content, undefined)),
    false,
  );
  assert.equal(sim.maskWrites(views.glass), writes);
  assert.notEqual(sim.maskOf(views.glass), null, 'a refused call removed the mask');
});

test('options other than an object or null are refused', () => {
  const { views } = framedWindow();
  for (const value of [0, 1, '', 'options', true, false, 10n, Symbol('o'), () => ({})]) {
    assert.equal(
      untouched(() => glass.setGlassMask(views.content, value)),
      false,
      `options ${String(value)}`,
    );
  }
  assert.equal(sim.maskWrites(views.glass), 0);
});

test('null removes the mask of a window with glass, and is refused without it', () => {
  const { views } = framedWindow();
  assert.equal(glass.setGlassMask(views.content, options()), true);
  assert.equal(glass.setGlassMask(views.content, null), true);
  assert.equal(sim.maskOf(views.glass), null);
  assert.equal(sim.maskWrites(views.glass), 2);

  sim.reset();
  const { content } = buildWindow({ name: 'content', children: [{}] });
  assert.equal(glass.setGlassMask(content, null), false);
});

test('a further argument is ignored', () => {
  const { views } = framedWindow();
  assert.equal(glass.setGlassMask(views.content, options(), 'extra'), true);
  assert.equal(glass.preventActivation(views.content, 'extra'), true);
});

// Handles as both functions take them; `ok` is whether the handle names the content view.
const handles = [
  { name: '8-byte buffer', make: (h) => h, ok: true },
  { name: 'longer buffer: first 8 bytes used', make: (h) => Buffer.concat([h, Buffer.from([1, 2, 3, 4, 5])]), ok: true },
  { name: 'view into a larger buffer at an offset', make: (h) => Buffer.concat([Buffer.from([9, 9, 9]), h]).subarray(3), ok: true },
  { name: '7-byte buffer', make: (h) => h.subarray(0, 7), ok: false },
  { name: 'empty buffer', make: () => Buffer.alloc(0), ok: false },
  { name: 'buffer of zeros (nil view)', make: () => Buffer.alloc(8), ok: false },
  { name: 'address of no view', make: () => Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]), ok: false },
  { name: 'handle bytes in the wrong order', make: (h) => Buffer.from(h).reverse(), ok: false },
  { name: 'ArrayBuffer holding the handle', make: (h) => new Uint8Array(h).buffer, ok: false },
  { name: 'array of the handle bytes', make: (h) => [...h], ok: false },
  { name: 'handle as a string', make: (h) => h.toString('latin1'), ok: false },
  { name: 'handle as a bigint', make: (h) => h.readBigUInt64LE(0), ok: false },
  { name: 'object with the bytes as properties', make: (h) => ({ ...h, length: 8 }), ok: false },
];

for (const { name, make, ok } of handles) {
  test(`handle: ${name}`, () => {
    const { window, views } = framedWindow();
    const handle = make(views.content);
    assert.equal(glass.setGlassMask(handle, options()), ok);
    assert.equal(sim.maskOf(views.glass) !== null, ok);
    assert.equal(glass.preventActivation(handle), ok);
    assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), ok ? true : undefined);
  });
}

test('a handle that is not a buffer of 8 bytes is refused without consulting the window system', () => {
  const { views } = framedWindow();
  for (const handle of [views.content.subarray(0, 7), 'handle', 42, null, undefined, {}, [1, 2, 3, 4, 5, 6, 7, 8]]) {
    assert.equal(
      untouched(() => glass.setGlassMask(handle, options())),
      false,
    );
    assert.equal(
      untouched(() => glass.preventActivation(handle)),
      false,
    );
  }
});
