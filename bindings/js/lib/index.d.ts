// The lumnex package: pixel art magnified four times in each direction, or 2, 3, 8 or 16 times from that.

import type { Factor } from './factors.js';

/** The factors options.scale takes (the library's list, as the program's --scale). */
export type { Factor };

/** RGBA bytes, four a pixel, rows packed, top row first: an ImageData or anything shaped like one. */
export interface RgbaImage {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

/** There is no `threads`: the module has no threads, and a call runs on the calling thread. */
export interface MagnifyOptions {
  /** What lies beyond the border: 'clamp' (default) repeats the border, 'wrap' takes the opposite one (tileable textures). */
  edge?: 'clamp' | 'wrap';
  /** 'aware' (default) keeps the colour under transparent pixels out of the result; 'plain' blends alpha like a colour. */
  alpha?: 'aware' | 'plain';
  /** A sprite sheet of cells this size, each magnified on its own; they must divide the image. */
  grid?: { width: number; height: number };
  /**
   * The factor, 4 by default (the program's --scale): 2 and 3 average the 4x result exactly by area
   * (colours weighed by alpha with alpha 'aware'); 16 magnifies the 4x result again; 8 is that averaged by 2.
   */
  scale?: Factor;
  /**
   * The caller's array for the result, of exactly scale*width * scale*height * 4 bytes: written in place
   * and returned as the result's data, instead of a new array each call.
   */
  output?: Uint8ClampedArray;
}

/**
 * The result: scale*width x scale*height pixels (4*width x 4*height by default); can be passed straight to new ImageData(data, width, height).
 * Its data is a new array over its own ArrayBuffer (never shared memory), as ImageData asks
 * (the generic typed arrays of TypeScript 5.7 and later).
 */
export interface MagnifiedImage {
  data: Uint8ClampedArray<ArrayBuffer>;
  width: number;
  height: number;
}

/**
 * Magnifies an image four times in each direction (options.scale times). With the default options the pixels are
 * those of `lumnex in.png out.png`. Rejects with a TypeError or RangeError naming the problem
 * for bad arguments.
 */
export function magnify(image: RgbaImage, options?: MagnifyOptions): Promise<MagnifiedImage>;

export interface InitSettings {
  /** true: the SIMD128 build only; false: the scalar build; omitted: SIMD128 where the engine has it. */
  simd?: boolean;
  /** The module itself (the bytes of lumnex-simd.wasm or lumnex-scalar.wasm, or a compiled module), when it is hosted elsewhere. */
  wasm?: BufferSource | WebAssembly.Module;
}

export interface ModuleInfo {
  /** The library's version. */
  version: string;
  /** Whether the module runs the SIMD128 kernels. */
  simd: boolean;
}

/** Loads the WebAssembly module (magnify does so by itself on first use) and says which one runs. */
export function init(settings?: InitSettings): Promise<ModuleInfo>;

/** The largest output magnify makes, in pixels (2^28, a 1 GiB result), at any scale. */
export const MAX_OUTPUT_PIXELS: number;
