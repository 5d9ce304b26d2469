'use strict';
// Which view gets the mask: the first visual-effect view in a depth-first, pre-order walk
// from the content view's superview, or from the content view when it has none.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { glass, sim, buildWindow, framedWindow } = require('./sim.js');

beforeEach(() => sim.reset());

const mask = { width: 2, height: 2, shapes: [] };

// Each case: a window tree, the view whose handle is passed, and which effect view (by name)
// must end up with the mask; null when the call must answer false.
const cases = [
  {
    name: 'glass beside the content view in the frame view',
    tree: {
      name: 'frame',
      children: [{ name: 'glass', effect: true }, { name: 'content', content: true }],
    },
    handle: 'content',
    masked: 'glass',
  },
  {
    name: 'any view of the window serves as the handle',
    tree: {
      name: 'frame',
      children: [
        { name: 'content', content: true, children: [{ children: [{ name: 'deep' }] }] },
        { name: 'glass', effect: true },
      ],
    },
    handle: 'deep',
    masked: 'glass',
  },
  {
    name: 'a content view without superview is searched from itself',
    tree: {
      name: 'content',
      content: true,
      children: [{ name: 'panel', children: [{ name: 'glass', effect: true }] }],
    },
    handle: 'panel',
    masked: 'glass',
  },
  {
    name: 'the root itself when it is the effect view',
    tree: { name: 'frame', effect: true, children: [{ name: 'content', content: true, children: [{ name: 'inner', effect: true }] }] },
    handle: 'content',
    masked: 'frame',
  },
  {
    name: 'two effect views: depth first, so the nested earlier one wins over a later sibling',
    tree: {
      name: 'frame',
      children: [
        { name: 'content', content: true, children: [{ children: [{ name: 'first', effect: true }] }] },
        { name: 'second', effect: true },
      ],
    },
    handle: 'content',
    masked: 'first',
  },
  {
    name: 'two effect views: pre-order, so a parent wins over its own subview',
    tree: {
      name: 'frame',
      children: [
        { name: 'content', content: true },
        { name: 'outer', effect: true, children: [{ name: 'inner', effect: true }] },
      ],
    },
    handle: 'content',
    masked: 'outer',
  },
  {
    name: 'no effect view in the window',
    tree: { name: 'frame', children: [{ name: 'content', content: true, children: [{ name: 'button' }] }] },
    handle: 'button',
    masked: null,
  },
];

for (const { name, tree, handle, masked } of cases) {
  test(name, () => {
    const { views } = buildWindow(tree);
    assert.equal(glass.setGlassMask(views[handle], mask), masked !== null);
    for (const n of Object.keys(views)) {
      assert.equal(sim.maskWrites(views[n]), n === masked ? 1 : 0, `writes to ${n}`);
    }
    if (masked !== null) assert.deepEqual(sim.maskOf(views[masked]), { ...mask, flipped: true });
    assert.equal(glass.setGlassMask(views[handle], null), masked !== null);
  });
}

test('a view outside any window, or a window that lost its content view, is refused', () => {
  const loose = sim.createView(true);
  assert.equal(glass.setGlassMask(loose, mask), false);
  assert.equal(glass.setGlassMask(loose, null), false);
  assert.equal(sim.maskWrites(loose), 0);

  const { window, views } = framedWindow();
  sim.setContentView(window, null);
  assert.equal(glass.setGlassMask(views.content, mask), false);
  assert.equal(sim.maskWrites(views.glass), 0);
});

test('glass outside the searched tree is not found', () => {
  // The content view has no superview, so the effect view in another tree is out of reach.
  const { views } = buildWindow({ name: 'content', content: true });
  const elsewhere = sim.createView(true);
  sim.addSubview(sim.createView(false), elsewhere);
  assert.equal(glass.setGlassMask(views.content, mask), false);
  assert.equal(sim.maskWrites(elsewhere), 0);
});

test('a very deep view tree is searched without exhausting the stack', () => {
  // 300000 nested views, the glass at the bottom, the handle at the top.
  let bottom = sim.createView(true);
  const glassView = bottom;
  for (let i = 0; i < 300000; i++) {
    const parent = sim.createView(false);
    sim.addSubview(parent, bottom);
    bottom = parent;
  }
  const window = sim.createWindow([]);
  sim.setContentView(window, bottom);
  assert.equal(glass.setGlassMask(bottom, { width: 1, height: 1, shapes: [] }), true);
  assert.equal(sim.maskWrites(glassView), 1);
});
