// lumnex/webgl: the magnifier on the GPU through WebGL2, with the CPU module's pixels byte for byte.

import type { MagnifiedImage, MagnifyOptions, RgbaImage } from './index.js';

/** The options of render: those of magnify but output (render draws into its target). */
export type RenderOptions = Omit<MagnifyOptions, 'output'>;

export interface WebGLMagnifier {
  /**
   * Uploads the image, magnifies it on the GPU and reads the result back: the same bytes as the CPU
   * magnify with the same options (edge, alpha, grid, scale; output to write into a given array).
   * Throws a TypeError or RangeError in the CPU call's words for bad arguments, a RangeError for an
   * image whose textures would pass the GPU's size limit, and an Error when the context is lost.
   */
  magnify(image: RgbaImage, options?: MagnifyOptions): MagnifiedImage;
  /**
   * Magnifies width x height pixels of an RGBA8UI texture (its row 0 the image's top row, as
   * texImage2D uploads an ImageData) into target, reading nothing back: an RGBA8UI or RGBA8
   * texture of scale*width x scale*height, a framebuffer with one, or null for the canvas (upright,
   * at its bottom-left corner). Sets the texture's filters to NEAREST, the only ones an integer
   * texture can be read with; throws a TypeError for a texture of other pixels. Leaves the
   * context's state as it found it.
   */
  render(texture: WebGLTexture, width: number, height: number, options?: RenderOptions,
    target?: WebGLTexture | WebGLFramebuffer | null): void;
  /** Frees the magnifier's programs and textures; later calls throw. */
  dispose(): void;
  /** The longest side, in pixels, of a texture and a viewport on this GPU: the output's limit (the source's is this over the factor). */
  readonly maxTextureSize: number;
}

/**
 * A magnifier over a WebGL2 context. Throws a TypeError for anything else (a WebGL 1 context
 * included) and an Error when the context is lost.
 */
export function createWebGLMagnifier(gl: WebGL2RenderingContext): WebGLMagnifier;
