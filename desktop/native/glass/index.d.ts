/// <reference types="node" />

/** One rounded rectangle of a glass mask, in points from the window's top-left corner. */
export interface GlassShape {
  /** Left edge; any finite number. */
  x: number;
  /** Top edge (y grows downwards); any finite number. */
  y: number;
  /** Any finite number. */
  width: number;
  /** Any finite number. */
  height: number;
  /** Corner radius, horizontal and vertical alike; any finite number. */
  radius: number;
  /** Opacity, clamped into 0..1; 1 when absent or not a finite number. */
  alpha?: number;
}

/** No more than four shapes: a mask with more is refused (the call answers false). */
export type GlassShapes =
  | readonly []
  | readonly [GlassShape]
  | readonly [GlassShape, GlassShape]
  | readonly [GlassShape, GlassShape, GlassShape]
  | readonly [GlassShape, GlassShape, GlassShape, GlassShape];

/** Where the window's glass shows: only inside the shapes, nowhere for an empty list. */
export interface GlassMask {
  /** Mask width in points; finite and greater than 0. */
  width: number;
  /** Mask height in points; finite and greater than 0. */
  height: number;
  /** At most four shapes, painted in order; overlapping opacities combine. */
  shapes: GlassShapes;
}

/**
 * Limits the window's visual-effect background to the mask's shapes, or removes the limit
 * when `mask` is `null`.
 *
 * @param handle the window's native handle (`BrowserWindow#getNativeWindowHandle()`): a
 *   Buffer whose first 8 bytes hold a view of the window.
 * @returns true when the mask was set or removed; false for bad arguments, a window
 *   without a visual-effect view, a handle without a window, or a call from another thread
 *   than the main one (a worker), which touches nothing. Never throws.
 */
export function setGlassMask(handle: Buffer, mask: GlassMask | null): boolean;

/**
 * Stops the window from activating the application when clicked. There is no way back.
 *
 * @param handle the window's native handle, as for `setGlassMask`.
 * @returns true when the window was switched; false for a bad handle, a window that does
 *   not offer the setting, or a call from another thread than the main one. Never throws.
 */
export function preventActivation(handle: Buffer): boolean;
