// The ES-module entry: the addon that index.js loads, with its functions as named exports.

import glass from './index.js';

export const { setGlassMask, preventActivation } = glass;
export default glass;
