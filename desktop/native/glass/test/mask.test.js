'use strict';
// What the mask image shows once drawn: shapes where they were asked for, flipped so y grows
// downwards, rounded corners, and overlapping opacities combined.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { glass, sim, framedWindow, maskArt, alphaAt, shape } = require('./sim.js');

beforeEach(() => sim.reset());

test('shapes are painted where they were asked for, from the top-left corner', () => {
  const { views } = framedWindow();
  const ok = glass.setGlassMask(views.content, {
    width: 10,
    height: 5,
    shapes: [
      { x: 0, y: 0, width: 3, height: 2, radius: 0 },
      { x: 5, y: 1, width: 4, height: 4, radius: 0, alpha: 0.5 },
    ],
  });
  assert.equal(ok, true);
  assert.deepEqual(maskArt(views.glass), [
    '###.......',
    '###..5555.',
    '.....5555.',
    '.....5555.',
    '.....5555.',
  ]);
});

test('an empty shapes array hides the glass entirely', () => {
  const { views } = framedWindow();
  assert.equal(glass.setGlassMask(views.content, { width: 4, height: 2, shapes: [] }), true);
  assert.deepEqual(sim.maskOf(views.glass), { width: 4, height: 2, flipped: true, shapes: [] });
  assert.deepEqual(maskArt(views.glass), ['....', '....']);
});

test('the radius rounds all four corners, in both directions alike', () => {
  const { views } = framedWindow();
  const rect = { x: 1, y: 1, width: 8, height: 6 };
  assert.equal(glass.setGlassMask(views.content, { width: 10, height: 8, shapes: [{ ...rect, radius: 3 }] }), true);
  assert.deepEqual(sim.maskOf(views.glass).shapes[0], { ...rect, xRadius: 3, yRadius: 3, alpha: 1 });
  assert.deepEqual(maskArt(views.glass), [
    '..........',
    '..######..',
    '.########.',
    '.########.',
    '.########.',
    '.########.',
    '..######..',
    '..........',
  ]);
  // A finer raster shows the curve is a quarter circle: on the diagonal from a corner the
  // edge sits at radius * (1 - 1/sqrt 2) points in.
  const scale = 100;
  const inset = 3 * (1 - Math.SQRT1_2);
  const px = (points) => Math.floor(points * scale);
  assert.equal(alphaAt(views.glass, px(1 + inset - 0.02), px(1 + inset - 0.02), scale), 0);
  assert.equal(alphaAt(views.glass, px(1 + inset + 0.02), px(1 + inset + 0.02), scale), 1);
  assert.equal(alphaAt(views.glass, px(9 - inset - 0.02), px(7 - inset - 0.02), scale), 1);
  assert.equal(alphaAt(views.glass, px(9 - inset + 0.02), px(7 - inset + 0.02), scale), 0);
});

test('overlapping shapes combine their opacities, in the order given', () => {
  const { views } = framedWindow();
  const shapes = [
    shape({ x: 0, y: 0, width: 4, height: 1, alpha: 0.5 }),
    shape({ x: 2, y: 0, width: 4, height: 1, alpha: 0.5 }),
    shape({ x: 3, y: 0, width: 1, height: 1, alpha: 0 }),
    shape({ x: 5, y: 0, width: 1, height: 1, alpha: 1 }),
  ];
  assert.equal(glass.setGlassMask(views.content, { width: 7, height: 1, shapes }), true);
  assert.deepEqual(
    sim.maskOf(views.glass).shapes.map((s) => [s.x, s.alpha]),
    [[0, 0.5], [2, 0.5], [3, 0], [5, 1]],
  );
  const grid = sim.rasterise(views.glass);
  assert.deepEqual([...grid.alpha], [0.5, 0.5, 0.75, 0.75, 0.5, 1, 0]);
});

test('a later mask replaces the earlier one, and null removes it', () => {
  const { views } = framedWindow();
  assert.equal(glass.setGlassMask(views.content, { width: 4, height: 1, shapes: [shape({ width: 1, height: 1 })] }), true);
  assert.equal(glass.setGlassMask(views.content, { width: 4, height: 1, shapes: [shape({ x: 3, width: 1, height: 1 })] }), true);
  assert.deepEqual(maskArt(views.glass), ['...#']);
  assert.equal(glass.setGlassMask(views.content, null), true);
  assert.equal(sim.maskOf(views.glass), null);
  assert.equal(sim.maskWrites(views.glass), 3);
  // Removing again is still a success.
  assert.equal(glass.setGlassMask(views.content, null), true);
});

test('every window call happens inside an autorelease pool', () => {
  const { views } = framedWindow();
  glass.setGlassMask(views.content, { width: 1, height: 1, shapes: [] });
  glass.setGlassMask(views.content, null);
  glass.preventActivation(views.content);
  const { calls, callsOutsidePool } = sim.stats();
  assert.ok(calls > 0);
  assert.equal(callsOutsidePool, 0);
});
