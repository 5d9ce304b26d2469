'use strict';
// The addon's logic on the simulated window world it runs against here, from the test-support
// module (loaded by path), with a few builders for the tests.

const path = require('node:path');

const sim = require(
  process.env.KELVORA_GLASS_TEST_SUPPORT ||
    path.resolve(__dirname, '..', '..', '..', '..', 'build', 'desktop', 'native', 'glass',
      'KelvoraGlassTestSupport.node'),
);
// setGlassMask and preventActivation, built from the same sources as the shipped addon.
const glass = sim.addon;

const PREVENTS_ACTIVATION = '_setPreventsActivation:';

// Builds a window from a view tree. A node is { name?, effect?, content?, children? }; the
// node marked `content` (else the root) becomes the window's content view, and the nodes
// above it are its superviews. Returns the window, the named views, the content view and the
// root.
function buildWindow(tree, { selectors = [PREVENTS_ACTIVATION] } = {}) {
  const views = {};
  let content = null;
  const build = (node) => {
    const view = sim.createView(Boolean(node.effect));
    if (node.name) views[node.name] = view;
    if (node.content) content = view;
    for (const child of node.children ?? []) sim.addSubview(view, build(child));
    return view;
  };
  const root = build(tree);
  const window = sim.createWindow(selectors);
  sim.setContentView(window, content ?? root);
  return { window, views, content: content ?? root, root };
}

// The usual window: the glass sits in the frame view beside the content view.
function framedWindow(options) {
  return buildWindow(
    {
      name: 'frame',
      children: [
        { name: 'glass', effect: true },
        { name: 'content', content: true, children: [{ name: 'button' }] },
      ],
    },
    options,
  );
}

// The mask of `view` rasterised as text, one line per row: '.' transparent, '#' opaque,
// otherwise the tenths digit of the alpha.
function maskArt(view, pixelsPerPoint = 1) {
  const grid = sim.rasterise(view, pixelsPerPoint);
  if (grid === null) return null;
  const rows = [];
  for (let y = 0; y < grid.height; y++) {
    let row = '';
    for (let x = 0; x < grid.width; x++) {
      const a = grid.alpha[y * grid.width + x];
      row += a === 0 ? '.' : a === 1 ? '#' : String(Math.floor(a * 10));
    }
    rows.push(row);
  }
  return rows;
}

// Alpha of one pixel of the rasterised mask.
function alphaAt(view, x, y, pixelsPerPoint = 1) {
  const grid = sim.rasterise(view, pixelsPerPoint);
  return grid.alpha[y * grid.width + x];
}

const shape = (fields = {}) => ({ x: 0, y: 0, width: 2, height: 2, radius: 0, ...fields });
const options = (fields = {}) => ({ width: 8, height: 4, shapes: [shape()], ...fields });

module.exports = {
  glass,
  sim,
  PREVENTS_ACTIVATION,
  buildWindow,
  framedWindow,
  maskArt,
  alphaAt,
  shape,
  options,
};
