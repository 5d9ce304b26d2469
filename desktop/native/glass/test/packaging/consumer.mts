// An application's ES-module code using the package by named imports. Type-checked with
// --strict and run.

import glassDefault, { setGlassMask, preventActivation } from '@kelvora/glass';
import type { GlassMask, GlassShapes } from '@kelvora/glass';

if (glassDefault.setGlassMask !== setGlassMask) throw new Error('default and named exports differ');

const handle = Buffer.alloc(8);
const shapes: GlassShapes = [{ x: 0, y: 0, width: 10, height: 10, radius: 0 }];
const mask: GlassMask = { width: 10, height: 10, shapes };

// @ts-expect-error a window handle is a Buffer
preventActivation('window');

const results: Record<string, boolean> = {
  setGlassMask: setGlassMask(handle, mask),
  removeMask: setGlassMask(handle, null),
  preventActivation: preventActivation(handle),
};
console.log(JSON.stringify(results));
