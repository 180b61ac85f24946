// webgl.js: the magnifier on the GPU, through WebGL2 - the same rules as the library, in integer
// arithmetic, so that its pixels are the CPU module's byte for byte.
//
// createWebGLMagnifier(gl) takes a WebGL2RenderingContext and returns { magnify, render, dispose }.
// magnify(image, options) uploads an RGBA image, magnifies it and reads the result back;
// render(texture, width, height, options, target) magnifies an RGBA8UI texture into the canvas,
// a framebuffer or a texture and reads nothing back, for a frame every 16 ms. The options are the
// CPU magnify's (edge, alpha, grid, scale) and are checked by the same code, so bad arguments
// throw the same TypeError or RangeError.
//
// How it is exact: pixels stay 8-bit unsigned integers from end to end (RGBA8UI textures read
// with texelFetch from a usampler2D, RGBA8UI framebuffers, readPixels as RGBA_INTEGER), and every
// step is integer arithmetic in 32 bits, as in the library. Two passes make a 4x image: the first,
// one fragment a source pixel, works out the pixel's difference pattern and edge tests and looks
// up its entry of the block table; the second, one fragment an output pixel, blends that entry's
// four weighted neighbours. At 2 and 3 the second pass averages the 4x pixels its area covers
// instead (as the library's downscale does); 16 runs both passes again over the 4x image, with
// cells four times as large, and 8 averages that by 2. The tables come from the library
// (webgl-tables.js, written from its sources when the package is built).
//
// Into a normalized target (the canvas, an RGBA8 texture) a byte v is written as v / 255, which
// every conforming implementation stores back as v.
import { checkArguments } from './core.js';
import { FACTORS } from './factors.js';
import {
  ALPHA_THRESHOLD,
  BLOCK_INDEX,
  BLOCK_WEIGHTS,
  PATTERN_BITS,
  SLOT_NEIGHBOURS,
  TEST_PAIRS,
  YUV,
  YUV_THRESHOLDS,
} from './webgl-tables.js';

const describe = (value) =>
  typeof value === 'string' ? `'${value}'` : typeof value === 'object' && value !== null ? 'an object' : String(value);

// Along one axis, the share of a block's 4x pixel p in output pixel i at factor f (2 or 3), in
// units of 1/f: the overlap of [4i, 4i + 4) and [pf, pf + f). Its products over rows and columns
// are sixteenths that sum to 16 for each output pixel.
const areaWeights = (f) =>
  Array.from({ length: 3 }, (_, i) =>
    Array.from({ length: 4 }, (_, p) => (i < f ? Math.max(0, Math.min(4 * (i + 1), (p + 1) * f) - Math.max(4 * i, p * f)) : 0)),
  );

const glslList = (values) => values.join(', ');
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// Neighbour k of the source (1-9, laid out 1 2 3 / 4 5 6 / 7 8 9, 5 the pixel itself) as an
// offset.
const offsetOf = (k) => `ivec2(${(k - 1) % 3 - 1}, ${Math.floor((k - 1) / 3) - 1})`;

// The pixel at offset d (each -1, 0 or 1) from source pixel p, as the edge rule gives it inside
// p's cell, which begins at origin: repeated at the cell's border, or taken from the opposite
// one. SwiftShader, where these run on the CPU, makes a modulo slow, so the cell's origin is
// worked out once per fragment.
const NEIGHBOURS = `
uniform ivec2 cell;
uniform bool wrap;
uniform highp usampler2D source;

uvec4 neighbour(ivec2 p, ivec2 origin, ivec2 d) {
  ivec2 q = p + d;
  ivec2 end = origin + cell;
  if (wrap) q += ivec2(lessThan(q, origin)) * cell - ivec2(greaterThanEqual(q, end)) * cell;
  else q = clamp(q, origin, end - 1);
  return texelFetch(source, q, 0);
}
`;

const VERTEX = `#version 300 es
// One triangle that covers the viewport.
void main() {
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1));
  gl_Position = vec4(corner - 1.0, 0.0, 1.0);
}
`;

// Pass 1: the entry of the block table of each source pixel: the difference pattern and the
// outcomes of the four edge tests, looked up in the block table's index.
const ENTRIES = `#version 300 es
precision highp float;
precision highp int;
${NEIGHBOURS}
uniform bool aware;
uniform highp usampler2D blockIndex;
out uvec4 entry;

ivec3 yuv(uvec4 c) {
  ivec3 rgb = ivec3(c.rgb);
  return min(ivec3(${YUV.map(([r, g, b, k, d]) => `(${r} * rgb.r + ${g} * rgb.g + ${b} * rgb.b + ${k}) / ${d}`).join(',\n    ')}), 255);
}

bool differ(uvec4 a, ivec3 yuvA, uvec4 b, ivec3 yuvB) {
  if (aware) {
    if (abs(int(a.a) - int(b.a)) > ${ALPHA_THRESHOLD}) return true;
    if (a.a == 0u || b.a == 0u) return false;
  }
  return any(greaterThan(abs(yuvA - yuvB), ivec3(${glslList(YUV_THRESHOLDS)})));
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 origin = p - p % cell;
${[1, 2, 3, 4, 5, 6, 7, 8, 9].map((k) => `  uvec4 w${k} = neighbour(p, origin, ${offsetOf(k)});\n  ivec3 y${k} = yuv(w${k});`).join('\n')}
  int code = 0;
${[1, 2, 3, 4, 6, 7, 8, 9].map((k) => `  if (w${k} != w5 && differ(w5, y5, w${k}, y${k})) code |= ${1 << PATTERN_BITS[k]};`).join('\n')}
${TEST_PAIRS.map(([a, b], t) => `  if (!differ(w${a}, y${a}, w${b}, y${b})) code |= ${1 << (8 + t)};`).join('\n')}
  entry = texelFetch(blockIndex, ivec2(code & 63, code >> 6), 0);
}
`;

// The neighbours that block pixel b's four weights are for: the pixel itself, the neighbours
// above or below, beside, and on the diagonal towards the corner of the block that b is in.
// Pass 2 computes them so (arithmetic is faster than a table there); this says that the
// library's table still agrees.
for (let b = 0; b < 16; b++) {
  const dx = (b & 3) < 2 ? -1 : 1;
  const dy = b < 8 ? -1 : 1;
  const expected = [[0, 0], [0, dy], [dx, 0], [dx, dy]].map(([x, y]) => 5 + x + 3 * y);
  if (expected.some((k, n) => SLOT_NEIGHBOURS[4 * b + n] !== k))
    throw new Error('lumnex: webgl-tables.js does not match webgl.js (build them together)');
}

// Pass 2: the output pixels, at factor 4 the blocks' own, at 2 and 3 their area averages.
const PIXELS = (normalized) => `#version 300 es
precision highp float;
precision highp int;
${NEIGHBOURS}
uniform bool aware;
uniform int factor;
uniform highp usampler2D entries;
uniform highp usampler2D blockWeights;
uniform int area[12]; // [i][p]: 4x pixel p's share of output pixel i, along one axis
uniform int flipHeight; // the output's height where its rows go bottom up (the canvas), else 0
${normalized ? 'out vec4 colour;' : 'out uvec4 colour;'}

// Pixel b (4 * row + column) of the 4x block of source pixel p, from its entry of the block table.
uvec4 blockPixel(ivec2 p, ivec2 origin, uint entry, int b) {
  uvec4 weights = texelFetch(blockWeights, ivec2(b, int(entry)), 0);
  ivec2 d = ivec2((b & 3) < 2 ? -1 : 1, b < 8 ? -1 : 1); // towards the pixel's corner
  uvec4 k0 = texelFetch(source, p, 0);
  uvec4 k1 = neighbour(p, origin, ivec2(0, d.y));
  uvec4 k2 = neighbour(p, origin, ivec2(d.x, 0));
  uvec4 k3 = neighbour(p, origin, d);
  if (!aware) return (weights.x * k0 + weights.y * k1 + weights.z * k2 + weights.w * k3) >> 4u;
  // Colours weighed by their alpha, so that the colour of a transparent pixel never bleeds in.
  uvec4 wa = weights * uvec4(k0.a, k1.a, k2.a, k3.a);
  uint total = wa.x + wa.y + wa.z + wa.w;
  if ((total >> 4u) == 0u) return uvec4(0u);
  uvec3 sum = wa.x * k0.rgb + wa.y * k1.rgb + wa.z * k2.rgb + wa.w * k3.rgb;
  return uvec4(sum / total, total >> 4u);
}

uvec4 outputPixel() {
  ivec2 o = ivec2(gl_FragCoord.xy);
  if (flipHeight > 0) o.y = flipHeight - 1 - o.y;
  ivec2 p = o / factor;
  ivec2 origin = p - p % cell;
  uint entry = texelFetch(entries, p, 0).r;
  ivec2 at = o - p * factor; // column, row inside the block
  if (factor == 4) return blockPixel(p, origin, entry, 4 * at.y + at.x);
  uvec4 sum = uvec4(0u);
  uvec3 weighed = uvec3(0u);
  uint total = 0u;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      uint share = uint(area[4 * at.y + r] * area[4 * at.x + c]);
      if (share == 0u) continue;
      uvec4 px = blockPixel(p, origin, entry, 4 * r + c);
      sum += share * px;
      weighed += share * px.a * px.rgb;
      total += share * px.a;
    }
  if (!aware) return (sum + 8u) >> 4u;
  uint alpha = (total + 8u) >> 4u;
  if (alpha == 0u) return uvec4(0u);
  return uvec4((2u * weighed + total) / (2u * total), alpha);
}

void main() {
  ${normalized ? 'colour = vec4(outputPixel()) / 255.0;' : 'colour = outputPixel();'}
}
`;

function compile(gl, vertex, fragment) {
  const program = gl.createProgram();
  for (const [type, text] of [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]]) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    gl.attachShader(program, shader);
    gl.deleteShader(shader); // freed with the program
  }
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost()) {
    const log = gl.getProgramInfoLog(program);
    gl.deleteProgram(program);
    throw new Error(`lumnex: the GPU cannot compile the magnifier: ${log}`);
  }
  const uniforms = {};
  const count = gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS) ?? 0;
  for (let i = 0; i < count; i++) {
    const { name } = gl.getActiveUniform(program, i);
    uniforms[name.replace(/\[0\]$/, '')] = gl.getUniformLocation(program, name);
  }
  return { program, uniforms };
}

function integerTexture(gl, format, width, height, data = null) {
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  const [internal, pixelFormat, type] = {
    rgba: [gl.RGBA8UI, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE],
    r16: [gl.R16UI, gl.RED_INTEGER, gl.UNSIGNED_SHORT],
  }[format];
  gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, pixelFormat, type, data);
  return texture;
}

// The state a call changes, put back as it was afterwards, so that the magnifier can live inside
// a game's or an engine's own drawing.
const CAPABILITIES = ['BLEND', 'CULL_FACE', 'DEPTH_TEST', 'DITHER', 'POLYGON_OFFSET_FILL', 'RASTERIZER_DISCARD',
  'SAMPLE_ALPHA_TO_COVERAGE', 'SAMPLE_COVERAGE', 'SCISSOR_TEST', 'STENCIL_TEST'];
const PIXEL_STORE = ['UNPACK_ALIGNMENT', 'UNPACK_ROW_LENGTH', 'UNPACK_SKIP_ROWS', 'UNPACK_SKIP_PIXELS',
  'UNPACK_IMAGE_HEIGHT', 'UNPACK_SKIP_IMAGES', 'UNPACK_FLIP_Y_WEBGL', 'UNPACK_PREMULTIPLY_ALPHA_WEBGL',
  'UNPACK_COLORSPACE_CONVERSION_WEBGL', 'PACK_ALIGNMENT', 'PACK_ROW_LENGTH', 'PACK_SKIP_ROWS', 'PACK_SKIP_PIXELS'];
const UNITS = 4; // texture units 0-3

function saveState(gl) {
  const saved = {
    capabilities: CAPABILITIES.map((name) => gl.isEnabled(gl[name])),
    pixelStore: PIXEL_STORE.map((name) => gl.getParameter(gl[name])),
    colorMask: gl.getParameter(gl.COLOR_WRITEMASK),
    viewport: gl.getParameter(gl.VIEWPORT),
    program: gl.getParameter(gl.CURRENT_PROGRAM),
    vertexArray: gl.getParameter(gl.VERTEX_ARRAY_BINDING),
    drawFramebuffer: gl.getParameter(gl.DRAW_FRAMEBUFFER_BINDING),
    readFramebuffer: gl.getParameter(gl.READ_FRAMEBUFFER_BINDING),
    packBuffer: gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING),
    unpackBuffer: gl.getParameter(gl.PIXEL_UNPACK_BUFFER_BINDING),
    activeTexture: gl.getParameter(gl.ACTIVE_TEXTURE),
    textures: [],
  };
  for (let unit = 0; unit < UNITS; unit++) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    saved.textures.push(gl.getParameter(gl.TEXTURE_BINDING_2D));
  }
  for (const name of CAPABILITIES) if (name !== 'DITHER') gl.disable(gl[name]);
  gl.colorMask(true, true, true, true);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
  gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, null);
  const defaults = { UNPACK_ALIGNMENT: 1, PACK_ALIGNMENT: 1, UNPACK_COLORSPACE_CONVERSION_WEBGL: gl.NONE };
  for (const name of PIXEL_STORE) gl.pixelStorei(gl[name], defaults[name] ?? 0);
  return saved;
}

function restoreState(gl, saved) {
  CAPABILITIES.forEach((name, i) => (saved.capabilities[i] ? gl.enable(gl[name]) : gl.disable(gl[name])));
  PIXEL_STORE.forEach((name, i) => gl.pixelStorei(gl[name], saved.pixelStore[i]));
  gl.colorMask(...saved.colorMask);
  gl.viewport(...saved.viewport);
  gl.useProgram(saved.program);
  gl.bindVertexArray(saved.vertexArray);
  gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, saved.drawFramebuffer);
  gl.bindFramebuffer(gl.READ_FRAMEBUFFER, saved.readFramebuffer);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, saved.packBuffer);
  gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, saved.unpackBuffer);
  saved.textures.forEach((texture, unit) => {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, texture);
  });
  gl.activeTexture(saved.activeTexture);
}

const lost = () => new Error('lumnex: the WebGL context was lost');

// The stages that make a factor, from how the list of factors says it is made: each stage
// magnifies its input 4 times and, where it is an average, gives each 4x4 block as a 2x2 or 3x3
// one (the factor the stage writes). 16 is [4, 4]; 8, the average of 16 by 2, is [4, 2].
const FACTOR_ENTRIES = new Map(FACTORS.map((entry) => [entry.factor, entry]));
function stagesOf(factor) {
  if (factor === 1) return [];
  const { how, from } = FACTOR_ENTRIES.get(factor);
  const stages = stagesOf(from);
  if (how === 'magnified') return [...stages, 4];
  stages[stages.length - 1] = (factor * 4) / from;
  return stages;
}

export function createWebGLMagnifier(gl) {
  if (typeof WebGL2RenderingContext === 'undefined' || !(gl instanceof WebGL2RenderingContext))
    throw new TypeError(
      `gl must be a WebGL2RenderingContext, not ${gl?.constructor?.name ?? describe(gl)}` +
        (typeof WebGLRenderingContext !== 'undefined' && gl instanceof WebGLRenderingContext
          ? ' (a WebGL 1 context: ask the canvas for getContext(\'webgl2\'))'
          : ''),
    );
  if (gl.isContextLost()) throw lost();
  const maxSize = gl.getParameter(gl.MAX_TEXTURE_SIZE);
  const [maxViewportWidth, maxViewportHeight] = gl.getParameter(gl.MAX_VIEWPORT_DIMS);
  const largest = Math.min(maxSize, maxViewportWidth, maxViewportHeight, gl.getParameter(gl.MAX_RENDERBUFFER_SIZE));

  const saved = saveState(gl);
  let resources;
  try {
    const programs = { entries: compile(gl, VERTEX, ENTRIES), integer: compile(gl, VERTEX, PIXELS(false)) };
    const weights = fromBase64(BLOCK_WEIGHTS);
    const index = fromBase64(BLOCK_INDEX);
    const codes = Uint16Array.from({ length: index.length / 2 }, (_, i) => index[2 * i] | (index[2 * i + 1] << 8));
    resources = {
      programs,
      vertexArray: gl.createVertexArray(),
      framebuffer: gl.createFramebuffer(),
      blockIndex: integerTexture(gl, 'r16', 64, 64, codes),
      blockWeights: integerTexture(gl, 'rgba', 16, weights.length / 64, weights),
      // Made and kept for the sizes last asked for: { texture, width, height }.
      scratch: {},
    };
  } finally {
    restoreState(gl, saved);
  }
  let disposed = false;

  const alive = (what) => {
    if (disposed) throw new Error(`lumnex: ${what} on a WebGL magnifier that was disposed`);
    if (gl.isContextLost()) throw lost();
  };

  // A texture of the magnifier's own of this size, kept for the next call of the same size.
  function scratchTexture(name, format, width, height) {
    const held = resources.scratch[name];
    if (held?.width === width && held?.height === height) return held.texture;
    if (held) gl.deleteTexture(held.texture);
    const texture = integerTexture(gl, format, width, height);
    resources.scratch[name] = { texture, width, height };
    return texture;
  }

  function checkSize(width, height, scale, what = 'image') {
    // The output is the largest texture on the way (at 8 and 16 the 4x image is the other).
    const side = Math.max(width, height) * scale;
    if (side > largest)
      throw new RangeError(
        `a ${width}x${height} ${what} at ${scale}x needs a texture ${side} pixels a side, ` +
          `more than this GPU's limit of ${largest}`,
      );
  }

  function bindTexture(unit, texture) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, texture);
  }

  // Draws one pass into the bound framebuffer over a width x height viewport.
  function pass({ program, uniforms }, width, height, settings) {
    gl.useProgram(program);
    gl.viewport(0, 0, width, height);
    const units = { source: 0, blockIndex: 1, entries: 1, blockWeights: 2 };
    for (const [name, value] of Object.entries(settings)) {
      const at = uniforms[name];
      if (at === undefined) continue;
      if (name in units) {
        bindTexture(units[name], value);
        gl.uniform1i(at, units[name]);
      } else if (Array.isArray(value) && value.length === 2) gl.uniform2i(at, ...value);
      else if (Array.isArray(value)) gl.uniform1iv(at, value);
      else gl.uniform1i(at, Number(value));
    }
    gl.bindVertexArray(resources.vertexArray);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  function attach(texture) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, resources.framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  }

  // Whether the bound draw framebuffer stores normalized bytes (the canvas, RGBA8) rather than
  // integers (RGBA8UI), and that it can be drawn into at all.
  function normalizedTarget(framebuffer) {
    if (framebuffer === null) return true;
    const status = gl.checkFramebufferStatus(gl.DRAW_FRAMEBUFFER);
    if (status !== gl.FRAMEBUFFER_COMPLETE) {
      if (gl.isContextLost()) throw lost();
      throw new TypeError(`target must be a texture or framebuffer the GPU can draw into (status 0x${status.toString(16)})`);
    }
    const type = gl.getFramebufferAttachmentParameter(
      gl.DRAW_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE);
    if (type === gl.UNSIGNED_NORMALIZED) return true;
    if (type === gl.UNSIGNED_INT) return false;
    throw new TypeError('target must hold RGBA8 or RGBA8UI pixels');
  }

  // The magnification of source (an RGBA8UI texture), width x height, into the framebuffer
  // given by bindTarget(), which binds it and says whether it is normalized.
  function magnifyInto(source, { width, height, edge, alpha, cellWidth, cellHeight, scale }, bindTarget) {
    const aware = alpha === 1;
    const wrap = edge === 1;
    let cell = [cellWidth || width, cellHeight || height];
    if (width % cell[0] !== 0 || height % cell[1] !== 0)
      throw new RangeError(
        `lumnex: cells do not tile the image (${width}x${height} pixels in ${cellWidth}x${cellHeight} cells)`,
      );
    const stage = (input, w, h, factor, output) => {
      const entries = scratchTexture(`entries${w}`, 'r16', w, h);
      attach(entries);
      pass(resources.programs.entries, w, h, {
        source: input, blockIndex: resources.blockIndex, cell, wrap, aware,
      });
      const { normalized, bottomUp } = output();
      let program = resources.programs.integer;
      if (normalized) program = resources.programs.normalized ??= compile(gl, VERTEX, PIXELS(true));
      const area = factor === 4 ? Array(12).fill(0) : areaWeights(factor).flat();
      pass(program, factor * w, factor * h, {
        source: input, entries, blockWeights: resources.blockWeights, cell, wrap, aware, factor, area,
        flipHeight: bottomUp ? factor * h : 0,
      });
    };
    // Every stage but the last magnifies into a scratch texture, whose cells are as many times
    // as large as the stage made it.
    const stages = stagesOf(scale);
    let input = source;
    let [w, h] = [width, height];
    stages.forEach((factor, i) => {
      if (i === stages.length - 1) {
        stage(input, w, h, factor, bindTarget);
        return;
      }
      const made = scratchTexture(`stage${i}`, 'rgba', factor * w, factor * h);
      stage(input, w, h, factor, () => {
        attach(made);
        return { normalized: false };
      });
      input = made;
      [w, h] = [factor * w, factor * h];
      cell = [factor * cell[0], factor * cell[1]];
    });
  }

  // The bound framebuffer's RGBA8UI pixels into out, as bytes. RGBA_INTEGER with UNSIGNED_INT is
  // the one reading every implementation must offer; most also read UNSIGNED_BYTE, a quarter of
  // the memory, and say so.
  let readsBytes;
  function readBack(width, height, out) {
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, resources.framebuffer);
    readsBytes ??=
      gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_FORMAT) === gl.RGBA_INTEGER &&
      gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_TYPE) === gl.UNSIGNED_BYTE;
    if (readsBytes) {
      gl.readPixels(0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, out);
      return;
    }
    const rows = Math.max(1, Math.floor((1 << 22) / (16 * width)));
    const words = new Uint32Array(4 * width * rows);
    for (let y = 0; y < height; y += rows) {
      const n = Math.min(rows, height - y);
      gl.readPixels(0, y, width, n, gl.RGBA_INTEGER, gl.UNSIGNED_INT, words);
      out.set(words.subarray(0, 4 * width * n), 4 * width * y);
    }
  }

  function magnify(image, options) {
    const args = checkArguments(image, options);
    alive('magnify');
    const { width, height, scale } = args;
    checkSize(width, height, scale);
    const outWidth = scale * width;
    const outHeight = scale * height;
    const out = args.output ?? new Uint8ClampedArray(4 * outWidth * outHeight);
    // WebGL's error flags stay set until read: one left by the caller's own drawing is read
    // here, so that only this call's can fail it below.
    while (gl.getError() !== gl.NO_ERROR && !gl.isContextLost());
    const state = saveState(gl);
    try {
      const source = scratchTexture('source', 'rgba', width, height);
      bindTexture(0, source);
      const data = args.data;
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE,
        new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
      const result = scratchTexture('result', 'rgba', outWidth, outHeight);
      magnifyInto(source, args, () => {
        attach(result);
        return { normalized: false };
      });
      readBack(outWidth, outHeight, out);
      // A context lost on the way reads back nothing: that must not pass for a picture.
      if (gl.isContextLost()) throw lost();
      const error = gl.getError();
      if (error !== gl.NO_ERROR) throw new Error(`lumnex: the GPU refused the magnification (WebGL error 0x${error.toString(16)})`);
    } finally {
      if (!gl.isContextLost()) restoreState(gl, state);
    }
    // readPixels starts at the bottom row of the framebuffer, which is the image's top row here:
    // the source went up top row first and every pass keeps its rows in that order.
    return { data: out, width: outWidth, height: outHeight };
  }

  // Textures seen to hold RGBA8UI pixels: a float texture would only fail the draw, silently, so
  // each is looked at once (a query that waits for the GPU, too slow for every frame).
  const integerTextures = new WeakSet();
  function checkSource(texture) {
    if (integerTextures.has(texture)) return;
    attach(texture);
    const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
    const type = status === gl.FRAMEBUFFER_COMPLETE &&
      gl.getFramebufferAttachmentParameter(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
    if (gl.isContextLost()) throw lost();
    if (type !== gl.UNSIGNED_INT)
      throw new TypeError('texture must hold RGBA8UI pixels (texImage2D with RGBA8UI, RGBA_INTEGER, UNSIGNED_BYTE)');
    integerTextures.add(texture);
  }

  function render(texture, width, height, options, target = null) {
    if (typeof WebGLTexture === 'undefined' || !(texture instanceof WebGLTexture))
      throw new TypeError(`texture must be a WebGLTexture of RGBA8UI pixels, not ${describe(texture)}`);
    if (typeof options === 'object' && options?.output !== undefined)
      throw new TypeError('render takes no options.output: it draws into target');
    const args = checkArguments({ width, height }, options, { withData: false });
    const isTexture = typeof WebGLTexture !== 'undefined' && target instanceof WebGLTexture;
    if (target !== null && !isTexture && !(target instanceof WebGLFramebuffer))
      throw new TypeError(`target must be a WebGLTexture, a WebGLFramebuffer or null (the canvas), not ${describe(target)}`);
    alive('render');
    checkSize(width, height, args.scale);
    const state = saveState(gl);
    try {
      checkSource(texture);
      // An integer texture filtered other than NEAREST (the default minification filter is a
      // mipmap one) is incomplete and reads as black; it can be sampled no other way.
      bindTexture(0, texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      magnifyInto(texture, args, () => {
        if (isTexture) attach(target);
        else gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, target);
        // The canvas's rows go bottom up; a texture's and a framebuffer's are the source's order.
        return { normalized: normalizedTarget(isTexture ? resources.framebuffer : target), bottomUp: target === null };
      });
    } finally {
      if (!gl.isContextLost()) restoreState(gl, state);
    }
    if (gl.isContextLost()) throw lost();
  }

  function dispose() {
    if (disposed) return;
    disposed = true;
    if (gl.isContextLost()) return; // everything went with the context
    for (const { program } of Object.values(resources.programs)) gl.deleteProgram(program);
    for (const { texture } of Object.values(resources.scratch)) gl.deleteTexture(texture);
    gl.deleteTexture(resources.blockIndex);
    gl.deleteTexture(resources.blockWeights);
    gl.deleteFramebuffer(resources.framebuffer);
    gl.deleteVertexArray(resources.vertexArray);
  }

  return { magnify, render, dispose, maxTextureSize: largest };
}
