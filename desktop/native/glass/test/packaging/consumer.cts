// An application's CommonJS code using the package. Type-checked with --strict and run.

import glass = require('@kelvora/glass');

const handle = Buffer.alloc(8);
const shape: glass.GlassShape = { x: 0, y: 0, width: 100, height: 40, radius: 8, alpha: 0.9 };
const mask: glass.GlassMask = { width: 400, height: 300, shapes: [shape, { ...shape, y: 60 }] };

// @ts-expect-error a mask takes at most four shapes
const tooMany: glass.GlassMask = { width: 1, height: 1, shapes: [shape, shape, shape, shape, shape] };
// @ts-expect-error the options are required; null removes the mask
glass.setGlassMask(handle);
void tooMany;

const results: Record<string, boolean> = {
  setGlassMask: glass.setGlassMask(handle, mask),
  removeMask: glass.setGlassMask(handle, null),
  preventActivation: glass.preventActivation(handle),
};
console.log(JSON.stringify(results));
