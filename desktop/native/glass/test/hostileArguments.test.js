'use strict';
// Values of every JavaScript type in every argument and option position. Each call must
// answer a boolean (true only where the value is acceptable there), never throw, and never
// bring the process down; getters with side effects must not trip the addon up either.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { types } = require('node:util');
const v8 = require('node:v8');
const vm = require('node:vm');

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');

const { glass, sim, PREVENTS_ACTIVATION, framedWindow, shape, options } = require('./sim.js');

beforeEach(() => sim.reset());

const fieldNames = ['width', 'height', 'shapes', 'length', 'x', 'y', 'radius', 'alpha', '0'];

function throwingGetters() {
  const object = {};
  for (const name of fieldNames) {
    Object.defineProperty(object, name, { get() { throw new Error(`getter ${name}`); }, enumerable: true });
  }
  return object;
}

function throwingProxy(target) {
  const fail = (trap) => () => { throw new Error(`trap ${trap}`); };
  const traps = {};
  for (const trap of ['get', 'has', 'getOwnPropertyDescriptor', 'ownKeys', 'getPrototypeOf', 'defineProperty', 'set']) {
    traps[trap] = fail(trap);
  }
  return new Proxy(target, traps);
}

function revokedProxy() {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
}

function detachedBuffer() {
  const b = Buffer.alloc(16);
  structuredClone(b.buffer, { transfer: [b.buffer] });
  return b;
}

// Fresh each time: some of these are consumed or changed by being read.
const values = [
  ['0', () => 0],
  ['-0', () => -0],
  ['1', () => 1],
  ['-1', () => -1],
  ['0.5', () => 0.5],
  ['NaN', () => NaN],
  ['Infinity', () => Infinity],
  ['-Infinity', () => -Infinity],
  ['MAX_VALUE', () => Number.MAX_VALUE],
  ['-MAX_VALUE', () => -Number.MAX_VALUE],
  ['MIN_VALUE', () => Number.MIN_VALUE],
  ['empty string', () => ''],
  ['numeric string', () => '12'],
  ['long string', () => 'x'.repeat(100000)],
  ['symbol', () => Symbol('s')],
  ['well-known symbol', () => Symbol.iterator],
  ['0n', () => 0n],
  ['huge bigint', () => -(2n ** 200n)],
  ['true', () => true],
  ['false', () => false],
  ['undefined', () => undefined],
  ['null', () => null],
  ['empty object', () => ({})],
  ['null-prototype object', () => Object.create(null)],
  ['object with throwing getters', throwingGetters],
  ['object whose coercions throw', () => ({
    valueOf() { throw new Error('valueOf'); },
    toString() { throw new Error('toString'); },
    [Symbol.toPrimitive]() { throw new Error('toPrimitive'); },
  })],
  ['Number object', () => new Number(1)],
  ['String object', () => new String('1')],
  ['Date', () => new Date(0)],
  ['RegExp', () => /x/],
  ['Map', () => new Map([['width', 1]])],
  ['Error', () => new Error('e')],
  ['Promise', () => Promise.resolve(1)],
  ['function', () => function width() {}],
  ['class', () => class {}],
  ['global object', () => globalThis],
  ['empty array', () => []],
  ['array with holes only', () => new Array(4)],
  // eslint-disable-next-line no-sparse-arrays
  ['array with a hole before a shape', () => [, shape()]],
  ['sparse array of maximum length', () => Object.assign([], { length: 2 ** 32 - 1 })],
  ['array whose element getter throws', () => Object.defineProperty([0], '0', { get() { throw new Error('element'); } })],
  ['frozen array of numbers', () => Object.freeze([1, 2])],
  ['array of four nulls', () => [null, null, null, null]],
  ['proxy throwing in every trap', () => throwingProxy({})],
  ['proxy of an array throwing in every trap', () => throwingProxy([])],
  ['revoked proxy', revokedProxy],
  ['transparent proxy of an empty array', () => new Proxy([], {})],
  ['proxy of a function', () => new Proxy(() => {}, {})],
  ['proxy of a buffer', () => new Proxy(Buffer.alloc(8), {})],
  ['empty buffer', () => Buffer.alloc(0)],
  ['7-byte buffer', () => Buffer.alloc(7, 0xff)],
  ['8 zero bytes', () => Buffer.alloc(8)],
  ['64 bytes of 0xff', () => Buffer.alloc(64, 0xff)],
  ['detached buffer', detachedBuffer],
  ['ArrayBuffer', () => new ArrayBuffer(8)],
  ['SharedArrayBuffer', () => new SharedArrayBuffer(8)],
  ['Float64Array', () => new Float64Array([1.5, 2])],
  ['DataView', () => new DataView(new ArrayBuffer(8))],
  ['WeakMap', () => new WeakMap()],
];

const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isEmptyArray = (v) => !types.isProxy(v) && Array.isArray(v) && v.length === 0;

const withShape = (fields) => options({ shapes: [shape(fields)] });

// Where a value goes, and whether the call must then answer true. `h` is a valid handle.
const positions = [
  ['setGlassMask(value)', (v) => glass.setGlassMask(v), () => false],
  ['setGlassMask(value, options)', (v) => glass.setGlassMask(v, options()), () => false],
  // null removes the mask.
  ['setGlassMask(handle, value)', (v, h) => glass.setGlassMask(h, v), (v) => v === null],
  ['setGlassMask(handle, options, value)', (v, h) => glass.setGlassMask(h, options(), v), () => true],
  ['options.width', (v, h) => glass.setGlassMask(h, options({ width: v })), (v) => isFiniteNumber(v) && v > 0],
  ['options.height', (v, h) => glass.setGlassMask(h, options({ height: v })), (v) => isFiniteNumber(v) && v > 0],
  ['options.shapes', (v, h) => glass.setGlassMask(h, options({ shapes: v })), isEmptyArray],
  ['options.shapes[0]', (v, h) => glass.setGlassMask(h, options({ shapes: [v] })), () => false],
  ['options.shapes[3]', (v, h) => glass.setGlassMask(h, options({ shapes: [shape(), shape(), shape(), v] })), () => false],
  ['shape.x', (v, h) => glass.setGlassMask(h, withShape({ x: v })), isFiniteNumber],
  ['shape.y', (v, h) => glass.setGlassMask(h, withShape({ y: v })), isFiniteNumber],
  ['shape.width', (v, h) => glass.setGlassMask(h, withShape({ width: v })), isFiniteNumber],
  ['shape.height', (v, h) => glass.setGlassMask(h, withShape({ height: v })), isFiniteNumber],
  ['shape.radius', (v, h) => glass.setGlassMask(h, withShape({ radius: v })), isFiniteNumber],
  ['shape.alpha', (v, h) => glass.setGlassMask(h, withShape({ alpha: v })), () => true],
  ['preventActivation(value)', (v) => glass.preventActivation(v), () => false],
  ['preventActivation(handle, value)', (v, h) => glass.preventActivation(h, v), () => true],
];

for (const [where, call, accepts] of positions) {
  test(`every kind of value as ${where}`, () => {
    const { views } = framedWindow();
    for (const [label, make] of values) {
      let result;
      assert.doesNotThrow(() => { result = call(make(), views.content); }, `${label} as ${where}`);
      assert.equal(result, accepts(make()), `${label} as ${where}`);
    }
  });
}

test('a getter or trap that throws, at every property the addon reads', () => {
  const { views } = framedWindow();
  const h = views.content;
  const throwing = (object, name) =>
    Object.defineProperty(object, name, { get() { throw new Error(name); } });
  const cases = [
    ['options.width', () => throwing(options(), 'width'), false],
    ['options.height', () => throwing(options(), 'height'), false],
    ['options.shapes', () => throwing(options(), 'shapes'), false],
    ['shapes[1]', () => options({ shapes: throwing([shape(), shape()], '1') }), false],
    ...['x', 'y', 'width', 'height', 'radius'].map((name) => [
      `shape.${name}`, () => options({ shapes: [throwing(shape(), name)] }), false,
    ]),
    ['shape.alpha (falls back to 1)', () => options({ shapes: [throwing(shape(), 'alpha')] }), true],
    ['a non-Error thrown', () => Object.defineProperty(options(), 'width', { get() { throw 42; } }), false],
    ['options proxy with a throwing get trap', () => new Proxy(options(), { get() { throw new Error('get'); } }), false],
    ['shape proxy with a throwing get trap', () => options({ shapes: [new Proxy(shape(), { get() { throw new Error('get'); } })] }), false],
    ['a transparent proxy of good options', () => new Proxy(options(), {}), true],
    ['a transparent proxy of a good shape', () => options({ shapes: [new Proxy(shape(), {})] }), true],
  ];
  for (const [label, make, expected] of cases) {
    let result;
    assert.doesNotThrow(() => { result = glass.setGlassMask(h, make()); }, label);
    assert.equal(result, expected, label);
  }
});

test('getters with side effects while the options are read', async (t) => {
  await t.test('the world is torn down: the handle no longer names a view', () => {
    const { views } = framedWindow();
    const opts = options();
    Object.defineProperty(opts, 'width', { get() { sim.reset(); return 8; } });
    assert.equal(glass.setGlassMask(views.content, opts), false);
  });

  await t.test('the handle buffer is detached: the address was already taken', () => {
    const { views } = framedWindow();
    const handle = Buffer.alloc(8);
    views.content.copy(handle);
    const opts = options();
    Object.defineProperty(opts, 'width', {
      get() {
        structuredClone(handle.buffer, { transfer: [handle.buffer] });
        // Collect the clone too, so the bytes the handle held are freed by now.
        collectGarbage();
        return 8;
      },
    });
    assert.equal(glass.setGlassMask(handle, opts), true);
    assert.equal(handle.length, 0);
    assert.notEqual(sim.maskOf(views.glass), null);
  });

  await t.test('the handle bytes are overwritten: the address was already taken', () => {
    const { views } = framedWindow();
    const handle = Buffer.from(views.content);
    const opts = options({ shapes: [{ ...shape(), get x() { handle.fill(0); return 0; } }] });
    assert.equal(glass.setGlassMask(handle, opts), true);
    assert.notEqual(sim.maskOf(views.glass), null);
  });

  await t.test('the addon is called again from inside a getter', () => {
    const { window, views } = framedWindow();
    const opts = options({ width: 5 });
    Object.defineProperty(opts, 'height', {
      get() {
        assert.equal(glass.setGlassMask(views.content, options({ width: 9 })), true);
        assert.equal(glass.setGlassMask(views.content, { get width() { throw new Error('inner'); } }), false);
        assert.equal(glass.preventActivation(views.content), true);
        return 4;
      },
    });
    assert.equal(glass.setGlassMask(views.content, opts), true);
    assert.equal(sim.maskOf(views.glass).width, 5, 'the outer call sets the mask last');
    assert.equal(sim.maskWrites(views.glass), 2);
    assert.equal(sim.boolSent(window, PREVENTS_ACTIVATION), true);
  });
});
