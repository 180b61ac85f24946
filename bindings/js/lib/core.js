// core.js: magnify() and init() over the WebAssembly module, for every platform. node.js and
// browser.js give it the one thing that differs, how to get the module's bytes.
//
// The module (bindings/js/wasm) is standalone: it imports only the four functions in
// wasiImports below. Per call it holds the source image and one band of output rows in its
// memory, kept for the next call; each band is copied out into the result (a new array, or the
// caller's options.output) as soon as it is done, so the module's memory stays near the
// source's size even for a large output.

import { FACTORS } from './factors.js';

const EDGES = { clamp: 0, wrap: 1 };
const ALPHAS = { plain: 0, aware: 1 };
const OPTION_NAMES = ['edge', 'alpha', 'grid', 'scale', 'output'];
const SCALES = FACTORS.map((f) => f.factor);
const SCALE_WORDS = `${SCALES.slice(0, -1).join(', ')} or ${SCALES.at(-1)}`;

// The largest output handed back: 2^28 pixels (a 1 GiB Uint8ClampedArray, 16384 x 16384).
export const MAX_OUTPUT_PIXELS = 2 ** 28;
// The pixels one source pixel of a row holds at once at a factor, as in the lumnex program
// (imageio/factor_rules.h): its own scale^2 of output, and for an average, the 4 rows of the
// result it averages that one row of that result's pass makes.
const heldPerPixel = (scale) => {
  const { how, from } = FACTORS.find((f) => f.factor === scale);
  return Math.max(scale * scale, how === 'averaged' ? 4 * from : 0);
};
// LUMNEX_WIDEST_BAND of lumnex.h: one source row of this width is already 256 MiB of output rows
// at 4x; a factor whose rows hold more is narrower by as much.
const widestInput = (scale) => Math.floor((2 ** 22 * heldPerPixel(4)) / heldPerPixel(scale));
// LUMNEX_ERR_CELLS of lumnex.h.
const STATUS_CELLS = 9;
// Output rows are made this many bytes at a time (at least one source row's).
const BAND_BYTES = 4 << 20;
// After a call that made the module's memory larger than this, the instance is let go, so that
// one large image does not keep its memory for the rest of the page's life.
const KEEP_MEMORY_BYTES = 256 << 20;

const describe = (value) =>
  typeof value === 'string' ? `'${value}'` : typeof value === 'object' && value !== null ? 'an object' : String(value);

function checkDimension(name, value) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${describe(value)}`);
  if (!Number.isInteger(value) || value < 1)
    throw new RangeError(`${name} must be a positive integer, not ${describe(value)}`);
}

function checkChoice(name, value, choices) {
  if (value === undefined) return undefined;
  if (typeof value !== 'string') throw new TypeError(`options.${name} must be a string, not ${describe(value)}`);
  if (!Object.hasOwn(choices, value)) {
    const known = Object.keys(choices).map((c) => `'${c}'`).join(' or ');
    throw new RangeError(`options.${name} must be ${known}, not '${value}'`);
  }
  return choices[value];
}

// The typed array's own kind and byte length, from the built-in getters: a `length`, `byteLength`
// or Symbol.toStringTag set on the object itself cannot make its bytes look other than they are.
const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (name) => Object.getOwnPropertyDescriptor(typedArray, name).get;
const kindOf = getter(Symbol.toStringTag); // undefined for anything but a typed array
const byteLengthOf = getter('byteLength'); // 0 once the buffer is detached or shrunk out of reach
const isBytes = (data) => ['Uint8Array', 'Uint8ClampedArray'].includes(kindOf.call(data));

// A RangeError unless data holds exactly the bytes of a width x height RGBA image.
function checkLength(data, width, height, when = '') {
  const expected = 4 * width * height;
  const actual = byteLengthOf.call(data);
  if (actual !== expected)
    throw new RangeError(
      `image.data ${when}holds ${actual} bytes, but a ${width}x${height} RGBA image needs ${expected} (4 a pixel)`,
    );
}

// A RangeError unless output holds exactly the bytes of the width x height image's result.
function checkOutput(output, width, height, scale, when = '') {
  const expected = 4 * scale * scale * width * height;
  const actual = byteLengthOf.call(output);
  if (actual !== expected)
    throw new RangeError(
      `options.output ${when}holds ${actual} bytes, but the ${scale * width}x${scale * height} result needs ${expected}`,
    );
}

// The checked arguments of magnify(), or a TypeError or RangeError naming what is wrong. With
// withData false, image.data is not looked at (the WebGL magnifier's render, whose image is a
// texture).
export function checkArguments(image, options, { withData = true } = {}) {
  if (typeof image !== 'object' || image === null)
    throw new TypeError(`image must be an object with data, width and height, not ${describe(image)}`);
  const { data, width, height } = image;
  checkDimension('image.width', width);
  checkDimension('image.height', height);
  if (options === undefined) options = {};
  if (typeof options !== 'object' || options === null || Array.isArray(options))
    throw new TypeError(`options must be an object, not ${describe(options)}`);
  let scale = 4;
  if (options.scale !== undefined) {
    scale = options.scale;
    if (typeof scale !== 'number') throw new TypeError(`options.scale must be a number, not ${describe(scale)}`);
    if (!SCALES.includes(scale)) throw new RangeError(`options.scale must be ${SCALE_WORDS}, not ${describe(scale)}`);
  }
  const outputPixels = scale * scale * width * height;
  if (outputPixels > MAX_OUTPUT_PIXELS)
    throw new RangeError(
      `a ${width}x${height} image would magnify to ${scale * width}x${scale * height} = ${outputPixels} pixels, ` +
        `more than the limit of ${MAX_OUTPUT_PIXELS}`,
    );
  if (width > widestInput(scale))
    throw new RangeError(
      `image.width is ${width}, more than the ${widestInput(scale)} that can be magnified a row at a time` +
        (widestInput(scale) < widestInput(4) ? ` at ${scale}x` : ''),
    );

  if (withData && !isBytes(data))
    throw new TypeError(
      `image.data must be a Uint8Array or Uint8ClampedArray of RGBA bytes, not ${
        kindOf.call(data) ?? (ArrayBuffer.isView(data) ? data.constructor.name : describe(data))
      }`,
    );
  if (withData) checkLength(data, width, height);

  for (const key of Object.keys(options))
    if (!OPTION_NAMES.includes(key))
      throw new TypeError(
        `unknown option '${key}' (the options are ${OPTION_NAMES.join(', ')})` +
          // The C library's and Python's option, which a module without pthreads cannot honour.
          (key === 'threads' ? ': a call runs on one thread; to use more cores, magnify in several Workers' : ''),
      );
  // The lumnex program's defaults: the same input gives the same pixels as `lumnex in.png out.png`.
  const edge = checkChoice('edge', options.edge, EDGES) ?? EDGES.clamp;
  const alpha = checkChoice('alpha', options.alpha, ALPHAS) ?? ALPHAS.aware;

  let cellWidth = 0;
  let cellHeight = 0;
  if (options.grid !== undefined) {
    const { grid } = options;
    if (typeof grid !== 'object' || grid === null)
      throw new TypeError(`options.grid must be an object with width and height, not ${describe(grid)}`);
    checkDimension('options.grid.width', grid.width);
    checkDimension('options.grid.height', grid.height);
    cellWidth = grid.width;
    cellHeight = grid.height;
  }

  // The caller's array for the result, written in place instead of a new one per call.
  const { output } = options;
  if (output !== undefined) {
    if (kindOf.call(output) !== 'Uint8ClampedArray')
      throw new TypeError(
        `options.output must be a Uint8ClampedArray, not ${ArrayBuffer.isView(output) ? kindOf.call(output) ?? 'DataView' : describe(output)}`,
      );
    checkOutput(output, width, height, scale);
  }
  return { data, width, height, edge, alpha, cellWidth, cellHeight, scale, output };
}

// The module's imports. Only the environment queries are expected to run: the module sees no
// variables, so LUMNEX_SIMD plays no part here (init's simd setting chooses the build).
function wasiImports(state) {
  return {
    env: {
      emscripten_notify_memory_growth() {},
    },
    wasi_snapshot_preview1: {
      environ_sizes_get(countPointer, sizePointer) {
        const view = new DataView(state.memory.buffer);
        view.setUint32(countPointer, 0, true);
        view.setUint32(sizePointer, 0, true);
        return 0;
      },
      environ_get() {
        return 0;
      },
      proc_exit(code) {
        throw new Error(`lumnex: the WebAssembly module exited with status ${code}`);
      },
    },
  };
}

class Instance {
  static async create(module) {
    const state = {};
    const instance = await WebAssembly.instantiate(module, wasiImports(state));
    state.memory = instance.exports.memory;
    return new Instance(instance.exports);
  }

  constructor(exports) {
    this.exports = exports;
    exports._initialize(); // the static constructors
    this.kernel = this.string(exports.lumnex_kernel_path());
    this.version = this.string(exports.lumnex_version());
  }

  string(pointer) {
    const bytes = new Uint8Array(this.exports.memory.buffer, pointer);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }

  // A status of the library as every front end words it: "lumnex: " and the library's text, with
  // what the call adds in brackets. Cells that do not tile the image are a RangeError, like the
  // other arguments out of range.
  refusal(status, { width, height, cellWidth, cellHeight }) {
    const text = `lumnex: ${this.string(this.exports.lumnex_strerror(status))}`;
    if (status === STATUS_CELLS)
      return new RangeError(`${text} (${width}x${height} pixels in ${cellWidth}x${cellHeight} cells)`);
    return new Error(text);
  }

  get memoryBytes() {
    return this.exports.memory.buffer.byteLength;
  }

  // A block of the module's memory of at least size bytes, kept from call to call (the
  // instance's memory is reused, and let go with the instance).
  reserve(name, size) {
    const e = this.exports;
    const held = this.held ?? (this.held = {});
    if (held[name] === undefined || held[name].size < size) {
      if (held[name] !== undefined) e.free(held[name].pointer);
      held[name] = undefined;
      const pointer = e.malloc(size);
      if (pointer === 0) return 0;
      held[name] = { pointer, size };
    }
    return held[name].pointer;
  }

  magnify({ data, width, height, edge, alpha, cellWidth, cellHeight, scale, output }) {
    const e = this.exports;
    const rowBytes = 4 * scale * scale * width; // the output rows of one source row
    const bandRows = Math.max(1, Math.min(height, Math.floor(BAND_BYTES / rowBytes)));
    const bandSize = bandRows * rowBytes;
    // The buffers may have been resized or transferred since the call was made; from here on
    // the work is synchronous, so the bytes copied are the bytes checked, every byte of the
    // module's copy is the caller's (none is left over from an earlier call), and the caller's
    // output is exactly the size of the result.
    checkLength(data, width, height, 'changed size during the call: it now ');
    if (output !== undefined) checkOutput(output, width, height, scale, 'changed size during the call: it now ');
    const size = 4 * width * height;
    const source = this.reserve('source', size);
    const band = this.reserve('band', bandSize);
    if (source === 0 || band === 0)
      throw new RangeError(`not enough memory to magnify a ${width}x${height} image`);
    new Uint8Array(e.memory.buffer, source, size).set(data);
    const out = output ?? new Uint8ClampedArray(rowBytes * height);
    for (let first = 0; first < height; first += bandRows) {
      const last = Math.min(height, first + bandRows);
      const status = e.lumnex_js_magnify_band(
        source, width, height, edge, alpha, cellWidth, cellHeight, scale, first, last, band, bandSize,
      );
      if (status !== 0) throw this.refusal(status, { width, height, cellWidth, cellHeight });
      // The memory may have grown (a new buffer) since the last view was made.
      out.set(new Uint8Array(e.memory.buffer, band, (last - first) * rowBytes), first * rowBytes);
    }
    return { data: out, width: scale * width, height: scale * height };
  }
}

// The API over one platform. compile(kind) resolves to the WebAssembly.Module of the 'simd' or
// 'scalar' build, or rejects with a WebAssembly.CompileError where the engine cannot run it.
export function makeApi(compile) {
  let loading = null; // a Promise of { module, instance }
  let chosen = {};

  async function load({ simd, wasm } = {}) {
    let module;
    if (wasm !== undefined) {
      module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm);
    } else if (simd === false) {
      module = await compile('scalar');
    } else {
      try {
        module = await compile('simd');
      } catch (error) {
        // An engine without SIMD128 cannot compile the SIMD build: the scalar one gives the
        // same pixels, more slowly. Asked for SIMD, it is an error.
        if (!(error instanceof WebAssembly.CompileError) || simd === true) throw error;
        module = await compile('scalar');
      }
    }
    return { module, instance: await Instance.create(module) };
  }

  function checkSettings(settings) {
    if (settings === undefined) return {};
    if (typeof settings !== 'object' || settings === null)
      throw new TypeError(`init's settings must be an object, not ${describe(settings)}`);
    for (const key of Object.keys(settings))
      if (key !== 'simd' && key !== 'wasm')
        throw new TypeError(`unknown setting '${key}' (the settings are simd, wasm)`);
    if (settings.simd !== undefined && typeof settings.simd !== 'boolean')
      throw new TypeError(`settings.simd must be true or false, not ${describe(settings.simd)}`);
    return settings;
  }

  // The loaded module, with an instance (made anew when the last one was let go).
  async function current() {
    if (loading === null) loading = load(chosen);
    let loaded;
    try {
      loaded = await loading;
    } catch (error) {
      loading = null; // a failed load (a network error, say) is tried again on the next call
      throw error;
    }
    if (loaded.instance === null) loaded.instance = await Instance.create(loaded.module);
    return loaded;
  }

  async function init(settings) {
    chosen = checkSettings(settings);
    loading = null;
    const { instance } = await current();
    return { version: instance.version, simd: instance.kernel !== 'scalar' };
  }

  async function magnify(image, options) {
    const args = checkArguments(image, options);
    const loaded = await current();
    const { instance } = loaded;
    try {
      return instance.magnify(args);
    } catch (error) {
      // A trap leaves the instance in an unknown state: the next call gets a new one.
      if (error instanceof WebAssembly.RuntimeError) loaded.instance = null;
      throw error;
    } finally {
      if (instance.memoryBytes > KEEP_MEMORY_BYTES) loaded.instance = null;
    }
  }

  return { init, magnify };
}
