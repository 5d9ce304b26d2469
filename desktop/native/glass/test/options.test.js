'use strict';
// Reading the mask options: sizes, the shapes array and each shape's fields. A refusal
// leaves the window's mask as it was.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { glass, sim, framedWindow, shape, options } = require('./sim.js');

beforeEach(() => sim.reset());

// Sets a known mask first, so a refusal can be seen to leave it alone.
function withMask() {
  const w = framedWindow();
  assert.equal(glass.setGlassMask(w.views.content, options({ width: 3, height: 3, shapes: [] })), true);
  return w;
}

function assertRefusedAndKept(views, opts, label) {
  const before = sim.maskOf(views.glass);
  const writes = sim.maskWrites(views.glass);
  assert.equal(glass.setGlassMask(views.content, opts), false, label);
  assert.deepEqual(sim.maskOf(views.glass), before, label);
  assert.equal(sim.maskWrites(views.glass), writes, label);
}

// Values that are not finite numbers, with a label each. Missing is separate.
const notFinite = [
  ['NaN', NaN],
  ['Infinity', Infinity],
  ['-Infinity', -Infinity],
  ['a numeric string', '3'],
  ['null', null],
  ['undefined', undefined],
  ['a boolean', true],
  ['a bigint', 3n],
  ['a Number object', new Number(3)],
  ['an object with valueOf', { valueOf: () => 3 }],
  ['an array', [3]],
];

test('mask width and height must be finite and greater than 0', () => {
  const { views } = withMask();
  const bad = [['0', 0], ['-0', -0], ['negative', -1], ['tiny negative', -Number.MIN_VALUE], ...notFinite];
  for (const key of ['width', 'height']) {
    for (const [label, value] of bad) {
      assertRefusedAndKept(views, options({ [key]: value }), `${key} ${label}`);
    }
    const missing = options();
    delete missing[key];
    assertRefusedAndKept(views, missing, `${key} missing`);
  }
  for (const [width, height] of [[0.5, 0.25], [Number.MIN_VALUE, 1e308], [1920, 1080]]) {
    assert.equal(glass.setGlassMask(views.content, options({ width, height })), true);
    const mask = sim.maskOf(views.glass);
    assert.deepEqual([mask.width, mask.height, mask.flipped], [width, height, true]);
  }
});

test('shape fields take any finite number, zero and negative included', () => {
  const { views } = withMask();
  for (const key of ['x', 'y', 'width', 'height', 'radius']) {
    for (const value of [0, -0, -7.25, 12, 1e6, -1e300]) {
      assert.equal(
        glass.setGlassMask(views.content, options({ shapes: [shape({ [key]: value })] })),
        true,
        `${key} ${value}`,
      );
      const [stored] = sim.maskOf(views.glass).shapes;
      const expected = { ...shape({ [key]: value }), alpha: 1 };
      expected.xRadius = expected.radius;
      expected.yRadius = expected.radius;
      delete expected.radius;
      assert.deepEqual(stored, expected, `${key} ${value}`);
    }
  }
});

test('shape fields refuse NaN, infinities, non-numbers and missing properties', () => {
  const { views } = withMask();
  for (const key of ['x', 'y', 'width', 'height', 'radius']) {
    for (const [label, value] of notFinite) {
      assertRefusedAndKept(views, options({ shapes: [shape({ [key]: value })] }), `${key} ${label}`);
    }
    const missing = shape();
    delete missing[key];
    assertRefusedAndKept(views, options({ shapes: [missing] }), `${key} missing`);
  }
  // Fields inherited through the prototype are readable properties like any other.
  assert.equal(glass.setGlassMask(views.content, options({ shapes: [Object.create(shape())] })), true);
});

test('one bad shape refuses the whole mask, wherever it stands', () => {
  const { views } = withMask();
  const good = shape({ width: 1, height: 1 });
  for (let i = 0; i < 4; i++) {
    const shapes = [good, good, good, good];
    shapes[i] = shape({ radius: NaN });
    assertRefusedAndKept(views, options({ shapes }), `bad shape at ${i}`);
  }
});

test('alpha is clamped into 0..1 and is 1 when absent or not a finite number', () => {
  const { views } = withMask();
  const cases = [
    [-0.5, 0],
    [2, 1],
    [0, 0],
    [1, 1],
    [0.25, 0.25],
    [-Infinity, 1],
    [Infinity, 1],
    [NaN, 1],
    ['0.5', 1],
    [null, 1],
    [1n, 1],
    [new Number(0.5), 1],
  ];
  for (const [alpha, expected] of cases) {
    assert.equal(glass.setGlassMask(views.content, options({ shapes: [shape({ alpha })] })), true, String(alpha));
    assert.equal(sim.maskOf(views.glass).shapes[0].alpha, expected, `alpha ${String(alpha)}`);
  }
  for (const [label, s] of [
    ['missing', shape()],
    ['throwing getter', Object.defineProperty(shape(), 'alpha', { get() { throw new Error('alpha'); } })],
  ]) {
    // A second shape after it must still be read normally.
    const opts = options({ shapes: [s, shape({ x: 4, alpha: 0.5 })] });
    assert.equal(glass.setGlassMask(views.content, opts), true, label);
    assert.deepEqual(sim.maskOf(views.glass).shapes.map((x) => x.alpha), [1, 0.5], label);
  }
});

test('shapes must be a real array of at most four elements', () => {
  const { views } = withMask();
  const four = [shape(), shape(), shape(), shape()];
  assert.equal(glass.setGlassMask(views.content, options({ shapes: four })), true);
  assert.equal(sim.maskOf(views.glass).shapes.length, 4);

  sim.reset();
  const again = withMask();
  const notArrays = [
    ['five shapes', [...four, shape()]],
    ['a huge sparse array', Object.assign([], { length: 2 ** 32 - 1 })],
    ['missing', undefined],
    ['null', null],
    ['an array-like object', { length: 1, 0: shape() }],
    ['a single shape object', shape()],
    ['a string', 'x'],
    ['a typed array', new Float64Array(4)],
    ['a proxy of an array', new Proxy([shape()], {})],
  ];
  for (const [label, shapes] of notArrays) {
    const opts = options();
    if (shapes === undefined) delete opts.shapes;
    else opts.shapes = shapes;
    assertRefusedAndKept(again.views, opts, label);
  }
});

test('an array with holes is refused at the first hole', () => {
  const { views } = withMask();
  // eslint-disable-next-line no-sparse-arrays
  for (const shapes of [[, shape()], [shape(), , shape()], new Array(2)]) {
    assertRefusedAndKept(views, options({ shapes }), `holes ${shapes.length}`);
  }
});

test('the shapes array is read once: getters that grow it cannot overflow the four slots', () => {
  const { views } = withMask();
  const shapes = [];
  for (let i = 0; i < 4; i++) {
    shapes.push({
      ...shape({ x: i }),
      get y() {
        for (let k = 0; k < 100; k++) shapes.push(shape());
        return 0;
      },
    });
  }
  assert.equal(glass.setGlassMask(views.content, options({ shapes })), true);
  assert.deepEqual(sim.maskOf(views.glass).shapes.map((s) => s.x), [0, 1, 2, 3]);
});
