// Typings of the ES-module entry (index.mjs): the same functions, by name and as the default.

import * as glass from './index.js';

export { setGlassMask, preventActivation } from './index.js';
export type { GlassShape, GlassShapes, GlassMask } from './index.js';
export default glass;
