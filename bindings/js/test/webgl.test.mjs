// lumnex/webgl in headless Chromium (WebGL2 through SwiftShader): the GPU's pixels against the
// CPU module's and the native program's, byte for byte - real images with every option, every
// pattern on every outcome of its edge tests, odd and prime sizes; render() into each kind of
// target; bad arguments in the CPU call's words; a lost context is an error, never a picture.
//
// Needs what the page's tests need (web/test/support.mjs: LUMNEX_WEB_OUT, LUMNEX_PROGRAM, ...)
// and LUMNEX_PATTERN_SHEET, the native lumnex_pattern_sheet (tests/core); scripts/run_tests.sh's
// browser stage sets them.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { decode, encode } from 'fast-png';

import { decodePng } from '../../../web/src/png.js';
import { launchChromium, serveSite } from '../../../web/tools/browser.mjs';
import { gamePngs, repoFile, runProgram, scratch, webOut } from '../../../web/test/support.mjs';

const patternSheetProgram = process.env.LUMNEX_PATTERN_SHEET;
if (!patternSheetProgram) throw new Error('set LUMNEX_PATTERN_SHEET (see scripts/run_tests.sh, stage browser)');

let server;
let browser;
let page;

// The page: the package's browser entry and its WebGL entry, and a WebGL2 canvas.
before(async () => {
  const site = path.join(scratch, 'webgl-site');
  mkdirSync(site, { recursive: true });
  cpSync(path.join(webOut, 'package/lib'), path.join(site, 'lib'), { recursive: true });
  writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>webgl</title><canvas></canvas>');
  let origin;
  ({ server, origin } = await serveSite(site));
  browser = await launchChromium({ webgl: true });
  page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(origin);
  await page.evaluate(async () => {
    const webgl = await import('/lib/webgl.js');
    const cpu = await import('/lib/browser.js');
    const canvas = document.querySelector('canvas');
    const gl = canvas.getContext('webgl2', { preserveDrawingBuffer: true });
    const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const toBase64 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    // The first byte where two results differ, as a pixel and its two values, or null.
    const firstDifference = (gpu, cpuResult) => {
      if (gpu.width !== cpuResult.width || gpu.height !== cpuResult.height)
        return `${gpu.width}x${gpu.height}, the CPU's ${cpuResult.width}x${cpuResult.height}`;
      const i = gpu.data.findIndex((v, at) => v !== cpuResult.data[at]);
      if (i < 0) return null;
      const p = Math.floor(i / 4);
      return `pixel (${p % gpu.width}, ${Math.floor(p / gpu.width)}) is ${[...gpu.data.subarray(4 * p, 4 * p + 4)]}, ` +
        `the CPU's ${[...cpuResult.data.subarray(4 * p, 4 * p + 4)]}`;
    };
    Object.assign(window, { webgl, cpu, gl, canvas, fromBase64, toBase64, firstDifference });
    window.magnifier = webgl.createWebGLMagnifier(gl);
    // The GPU's result for each image against the CPU module's: the first difference (or null)
    // and the GPU's bytes.
    window.both = async (width, height, base64, options) => {
      const image = { width, height, data: fromBase64(base64) };
      const gpu = magnifier.magnify(image, options);
      const difference = firstDifference(gpu, await cpu.magnify(image, options));
      return { difference, width: gpu.width, height: gpu.height, data: toBase64(gpu.data) };
    };
  });
  assert.deepEqual(problems, []);
});

after(async () => {
  await browser?.close();
  server?.close();
});

const base64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');

// The program's flags for the package's options.
const flags = ({ edge, alpha, grid, scale } = {}) => [
  ...(edge ? ['--edge', edge] : []),
  ...(alpha ? ['--alpha', alpha] : []),
  ...(grid ? ['--grid', `${grid.width}x${grid.height}`] : []),
  ...(scale ? ['--scale', String(scale)] : []),
];
const label = (options) => JSON.stringify(options ?? {});

// The program's output for a PNG file as RGBA bytes (it writes RGB for an opaque input).
function programRgba(file, options) {
  const { output, error } = runProgram([file], flags(options)).get(file);
  if (error) throw new Error(error);
  const png = decode(readFileSync(output));
  if (png.channels === 4) return png;
  const rgba = new Uint8Array(4 * png.width * png.height).fill(255);
  for (let i = 0; i < png.width * png.height; i++) rgba.set(png.data.subarray(3 * i, 3 * i + 3), 4 * i);
  return { width: png.width, height: png.height, data: rgba };
}

// The GPU's pixels equal the CPU module's and the program's for the file under options.
async function assertAllThree(file, options) {
  const image = decodePng(readFileSync(file));
  const gpu = await page.evaluate(([w, h, data, o]) => window.both(w, h, data, o), [image.width, image.height, base64(image.data), options]);
  const what = `${path.basename(file)} ${label(options)}`;
  assert.equal(gpu.difference, null, `${what}: against the CPU module`);
  const expected = programRgba(file, options);
  assert.equal(`${gpu.width}x${gpu.height}`, `${expected.width}x${expected.height}`, `${what}: size`);
  const hash = (bytes) => createHash('sha256').update(bytes).digest('hex');
  assert.equal(hash(Buffer.from(gpu.data, 'base64')), hash(expected.data), `${what}: against the program`);
}

// A small deterministic generator, so that every run tests the same pixels.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 8) / 2 ** 24;
}

// Pixel-art-like RGBA: runs of a few inks, half-transparent ones and transparent ones that hide
// magenta among them, and now and then a colour of its own.
function sprite(width, height, seed) {
  const next = random(seed);
  const inks = [[255, 0, 255, 0], [30, 20, 60, 255], [240, 200, 40, 255], [200, 60, 30, 255], [90, 160, 220, 128], [250, 250, 250, 200]];
  const data = new Uint8Array(4 * width * height);
  let ink = inks[0];
  for (let i = 0; i < width * height; i++) {
    const roll = next();
    if (roll < 0.3) ink = inks[Math.floor(next() * inks.length)];
    data.set(roll < 0.05 ? [next() * 256, next() * 256, next() * 256, next() * 256] : ink, 4 * i);
  }
  return { width, height, data };
}

describe('lumnex/webgl in Chromium', () => {
  test('real images: stills, a sheet in cells, alpha-aware and plain, wrapped, every factor', async () => {
    const [heroes, busy, door, icon, controller] = gamePngs;
    const sample = repoFile('assets/sample.png');
    const cases = [
      [sample, undefined],
      [controller, { alpha: 'aware' }],
      [controller, { alpha: 'plain', edge: 'wrap' }],
      [busy, { edge: 'wrap' }],
      [door, { alpha: 'plain' }],
      [icon, { edge: 'wrap', alpha: 'aware' }],
      [heroes, { grid: { width: 32, height: 32 } }],
      [heroes, { grid: { width: 32, height: 32 }, edge: 'wrap', alpha: 'plain' }],
      [busy, { grid: { width: 32, height: 32 }, scale: 2 }],
      [icon, { scale: 3, edge: 'wrap' }],
      [controller, { scale: 3, alpha: 'plain' }],
      [sample, { scale: 16 }],
      [sample, { scale: 8, edge: 'wrap', alpha: 'plain' }],
      [door, { scale: 2, alpha: 'aware' }],
    ];
    for (const [file, options] of cases) await assertAllThree(file, options);
  });

  test('every pattern on every outcome of the edge tests its block makes', async () => {
    // 600 cells of 3x3, each centre a pattern and outcome of its own (tests/core/pattern_sheet.cpp).
    const sheet = path.join(scratch, 'patterns.png');
    execFileSync(patternSheetProgram, [sheet]);
    for (const options of [
      { grid: { width: 3, height: 3 }, alpha: 'plain' },
      { grid: { width: 3, height: 3 }, alpha: 'aware' },
      { grid: { width: 3, height: 3 }, alpha: 'plain', scale: 3 },
      { alpha: 'plain', edge: 'wrap' },
    ])
      await assertAllThree(sheet, options);
  });

  test('odd and prime sizes, every option, against the CPU module', async () => {
    const sizes = [[1, 1], [1, 7], [9, 1], [2, 2], [3, 5], [7, 11], [13, 7], [31, 37], [61, 67], [101, 3], [3, 101]];
    const optionSets = [
      {}, { edge: 'wrap' }, { alpha: 'plain' }, { edge: 'wrap', alpha: 'plain' },
      { scale: 2 }, { scale: 3, edge: 'wrap' }, { scale: 3, alpha: 'plain' }, { scale: 16, edge: 'wrap' }, { scale: 8 },
    ];
    let seed = 1;
    for (const [width, height] of sizes)
      for (const options of optionSets) {
        if (options.scale >= 8 && width * height > 500) continue; // the same code at any size; kept quick
        const image = sprite(width, height, seed++);
        const { difference } = await page.evaluate(([w, h, data, o]) => window.both(w, h, data, o), [width, height, base64(image.data), options]);
        assert.equal(difference, null, `${width}x${height} ${label(options)}`);
      }
    // Cells of odd sizes, wrapped and clamped.
    const image = sprite(35, 33, 99);
    for (const options of [{ grid: { width: 7, height: 11 } }, { grid: { width: 5, height: 3 }, edge: 'wrap', scale: 3 }, { grid: { width: 7, height: 3 }, scale: 16, alpha: 'plain' }]) {
      const { difference } = await page.evaluate(([w, h, data, o]) => window.both(w, h, data, o), [35, 33, base64(image.data), options]);
      assert.equal(difference, null, `35x33 ${label(options)}`);
    }
  });

  test('render draws the same pixels into an RGBA8UI texture, an RGBA8 texture, a framebuffer and the canvas', async () => {
    const image = sprite(23, 17, 5);
    const results = await page.evaluate(async ([width, height, data]) => {
      const pixels = fromBase64(data);
      const { RGBA8UI, RGBA_INTEGER, UNSIGNED_BYTE, TEXTURE_2D, RGBA8, RGBA, FRAMEBUFFER, COLOR_ATTACHMENT0 } = gl;
      const texture = (internal, format, w, h, bytes = null) => {
        const t = gl.createTexture();
        gl.bindTexture(TEXTURE_2D, t);
        gl.texStorage2D(TEXTURE_2D, 1, internal, w, h);
        if (bytes) gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, w, h, format, UNSIGNED_BYTE, bytes);
        return t;
      };
      const read = (target, format, w, h) => {
        const framebuffer = gl.createFramebuffer();
        gl.bindFramebuffer(FRAMEBUFFER, framebuffer);
        if (target) gl.framebufferTexture2D(FRAMEBUFFER, COLOR_ATTACHMENT0, TEXTURE_2D, target, 0);
        else gl.bindFramebuffer(FRAMEBUFFER, null);
        const out = new Uint8ClampedArray(4 * w * h);
        gl.readPixels(0, 0, w, h, format, UNSIGNED_BYTE, out);
        gl.bindFramebuffer(FRAMEBUFFER, null);
        gl.deleteFramebuffer(framebuffer);
        return out;
      };
      const source = texture(RGBA8UI, RGBA_INTEGER, width, height, pixels);
      const report = {};
      for (const options of [{}, { alpha: 'plain', edge: 'wrap' }, { scale: 3 }, { scale: 16, grid: { width: 23, height: 1 } }]) {
        const s = options.scale ?? 4;
        const w = s * width;
        const h = s * height;
        const expected = await cpu.magnify({ width, height, data: pixels }, options);
        const integer = texture(RGBA8UI, RGBA_INTEGER, w, h);
        magnifier.render(source, width, height, options, integer);
        const normalized = texture(RGBA8, RGBA, w, h);
        magnifier.render(source, width, height, options, normalized);
        // A framebuffer of the caller's, holding an RGBA8 texture.
        const held = texture(RGBA8, RGBA, w, h);
        const framebuffer = gl.createFramebuffer();
        gl.bindFramebuffer(FRAMEBUFFER, framebuffer);
        gl.framebufferTexture2D(FRAMEBUFFER, COLOR_ATTACHMENT0, TEXTURE_2D, held, 0);
        gl.bindFramebuffer(FRAMEBUFFER, null);
        magnifier.render(source, width, height, options, framebuffer);
        // The canvas, whose rows go bottom up: its drawing buffer reads back as written.
        canvas.width = w;
        canvas.height = h;
        magnifier.render(source, width, height, options, null);
        const shown = read(null, RGBA, w, h);
        const canvasTopDown = new Uint8ClampedArray(shown.length);
        for (let y = 0; y < h; y++) canvasTopDown.set(shown.subarray(4 * w * (h - 1 - y), 4 * w * (h - y)), 4 * w * y);
        const key = JSON.stringify(options);
        report[key] = {
          integer: firstDifference({ width: w, height: h, data: read(integer, RGBA_INTEGER, w, h) }, expected),
          normalized: firstDifference({ width: w, height: h, data: read(normalized, RGBA, w, h) }, expected),
          framebuffer: firstDifference({ width: w, height: h, data: read(held, RGBA, w, h) }, expected),
          canvas: firstDifference({ width: w, height: h, data: canvasTopDown }, expected),
          error: gl.getError(),
        };
        for (const t of [integer, normalized, held]) gl.deleteTexture(t);
        gl.deleteFramebuffer(framebuffer);
      }
      return report;
    }, [image.width, image.height, base64(image.data)]);
    for (const [options, { integer, normalized, framebuffer, canvas, error }] of Object.entries(results)) {
      assert.equal(integer, null, `${options}: RGBA8UI texture`);
      assert.equal(normalized, null, `${options}: RGBA8 texture`);
      assert.equal(framebuffer, null, `${options}: a framebuffer`);
      assert.equal(canvas, null, `${options}: the canvas`);
      assert.equal(error, 0, `${options}: no WebGL error`);
    }
  });

  test("the caller's drawing state is left as it was, its state and errors change no pixel, options.output is written", async () => {
    const image = sprite(11, 13, 8);
    const { difference, kept } = await page.evaluate(async ([width, height, data]) => {
      const pixels = fromBase64(data);
      // State that would cut or flip the picture if the magnifier used it.
      gl.enable(gl.SCISSOR_TEST);
      gl.scissor(0, 0, 1, 1);
      gl.viewport(1, 2, 3, 4);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 8);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
      gl.pixelStorei(gl.PACK_ALIGNMENT, 8);
      gl.colorMask(true, false, true, false);
      gl.enable(0x1234); // an error of the caller's, left unread
      const before = [gl.isEnabled(gl.SCISSOR_TEST), [...gl.getParameter(gl.VIEWPORT)], gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL),
        gl.getParameter(gl.PACK_ALIGNMENT), gl.getParameter(gl.COLOR_WRITEMASK)];
      // Into the caller's array, as the CPU call's options.output.
      const output = new Uint8ClampedArray(64 * width * height);
      const gpu = magnifier.magnify({ width, height, data: pixels }, { edge: 'wrap', output });
      if (gpu.data !== output) return { difference: 'the result is not options.output', kept: true };
      const after = [gl.isEnabled(gl.SCISSOR_TEST), [...gl.getParameter(gl.VIEWPORT)], gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL),
        gl.getParameter(gl.PACK_ALIGNMENT), gl.getParameter(gl.COLOR_WRITEMASK)];
      gl.disable(gl.SCISSOR_TEST);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.PACK_ALIGNMENT, 4);
      gl.colorMask(true, true, true, true);
      return {
        difference: firstDifference(gpu, await cpu.magnify({ width, height, data: pixels }, { edge: 'wrap' })),
        kept: JSON.stringify(before) === JSON.stringify(after),
      };
    }, [image.width, image.height, base64(image.data)]);
    assert.equal(difference, null);
    assert.ok(kept, 'the scissor, viewport, pixel store and colour mask are as they were');
  });

  test("bad arguments throw the CPU call's words; a context that is not WebGL2 and sizes past the GPU's limit are refused", async () => {
    const outcomes = await page.evaluate(async () => {
      const ok = { width: 4, height: 3, data: new Uint8Array(48) };
      const cases = [
        [undefined, undefined],
        [{ ...ok, width: 0 }, undefined],
        [{ ...ok, data: new Uint16Array(48) }, undefined],
        [{ ...ok, width: 5 }, undefined],
        [ok, { edge: 'mirror' }],
        [ok, { alpha: 1 }],
        [ok, { scale: 5 }],
        [ok, { egde: 'wrap' }],
        [ok, { grid: { width: 3, height: 3 } }],
        [ok, { output: new Uint8ClampedArray(5) }],
        [{ width: 4097, height: 4096, data: new Uint8Array(4) }, undefined],
      ];
      const caught = (call) => {
        try {
          call();
          return 'no error';
        } catch (error) {
          return `${error.constructor.name}: ${error.message}`;
        }
      };
      const out = [];
      for (const [image, options] of cases) {
        const gpu = caught(() => magnifier.magnify(image, options));
        let cpuText;
        try {
          await cpu.magnify(image, options);
          cpuText = 'no error';
        } catch (error) {
          cpuText = `${error.constructor.name}: ${error.message}`;
        }
        out.push([gpu, cpuText]);
      }
      const side = magnifier.maxTextureSize;
      const limit = Math.floor(side / 4) + 1;
      const other = document.createElement('canvas');
      return {
        pairs: out,
        tooLarge: caught(() => magnifier.magnify({ width: limit, height: 1, data: new Uint8Array(4 * limit) })),
        tooLargeRender: caught(() => magnifier.render(gl.createTexture(), 1, Math.floor(side / 16) + 1, { scale: 16 }, null)),
        side,
        webgl1: caught(() => webgl.createWebGLMagnifier(other.getContext('webgl'))),
        canvas2d: caught(() => webgl.createWebGLMagnifier(document.createElement('canvas').getContext('2d'))),
        nothing: caught(() => webgl.createWebGLMagnifier(undefined)),
        badTexture: caught(() => magnifier.render('frame', 4, 3, {}, null)),
        floatTexture: caught(() => {
          const texture = gl.createTexture();
          gl.bindTexture(gl.TEXTURE_2D, texture);
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 4, 3, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
          magnifier.render(texture, 4, 3, {}, null);
        }),
        badTarget: caught(() => magnifier.render(gl.createTexture(), 4, 3, {}, 'canvas')),
        renderOutput: caught(() => magnifier.render(gl.createTexture(), 4, 3, { output: new Uint8ClampedArray(192) }, null)),
      };
    });
    for (const [gpu, cpuText] of outcomes.pairs) {
      assert.notEqual(gpu, 'no error');
      assert.equal(gpu, cpuText);
    }
    const limit = Math.floor(outcomes.side / 4) + 1;
    assert.equal(outcomes.tooLarge,
      `RangeError: a ${limit}x1 image at 4x needs a texture ${4 * limit} pixels a side, more than this GPU's limit of ${outcomes.side}`);
    assert.match(outcomes.tooLargeRender, new RegExp(`^RangeError: a 1x${Math.floor(outcomes.side / 16) + 1} image at 16x needs a texture`));
    assert.equal(outcomes.webgl1, "TypeError: gl must be a WebGL2RenderingContext, not WebGLRenderingContext (a WebGL 1 context: ask the canvas for getContext('webgl2'))");
    assert.equal(outcomes.canvas2d, 'TypeError: gl must be a WebGL2RenderingContext, not CanvasRenderingContext2D');
    assert.equal(outcomes.nothing, 'TypeError: gl must be a WebGL2RenderingContext, not undefined');
    assert.equal(outcomes.badTexture, "TypeError: texture must be a WebGLTexture of RGBA8UI pixels, not 'frame'");
    assert.equal(outcomes.floatTexture, 'TypeError: texture must hold RGBA8UI pixels (texImage2D with RGBA8UI, RGBA_INTEGER, UNSIGNED_BYTE)');
    assert.equal(outcomes.badTarget, "TypeError: target must be a WebGLTexture, a WebGLFramebuffer or null (the canvas), not 'canvas'");
    assert.equal(outcomes.renderOutput, 'TypeError: render takes no options.output: it draws into target');
  });

  test('a GPU that reads RGBA8UI back only as 32-bit words gives the same bytes', async () => {
    // Every implementation must read RGBA_INTEGER as UNSIGNED_INT; most also offer bytes, as
    // SwiftShader does, so the other way is taken here by a context that says it offers words.
    const image = sprite(29, 41, 12); // at 16x more rows than one read takes
    const difference = await page.evaluate(async ([width, height, data]) => {
      const other = document.createElement('canvas').getContext('webgl2');
      const parameter = other.getParameter.bind(other);
      other.getParameter = (name) => (name === other.IMPLEMENTATION_COLOR_READ_TYPE ? other.UNSIGNED_INT : parameter(name));
      const pixels = fromBase64(data);
      const gpu = webgl.createWebGLMagnifier(other).magnify({ width, height, data: pixels }, { scale: 16 });
      return firstDifference(gpu, await cpu.magnify({ width, height, data: pixels }, { scale: 16 }));
    }, [image.width, image.height, base64(image.data)]);
    assert.equal(difference, null);
  });

  test('a lost context gives an error, not a wrong picture, and a disposed magnifier says so', async () => {
    const outcomes = await page.evaluate(() => {
      const caught = (call) => {
        try {
          call();
          return 'no error';
        } catch (error) {
          return `${error.constructor.name}: ${error.message}`;
        }
      };
      const other = document.createElement('canvas').getContext('webgl2');
      const gpu = webgl.createWebGLMagnifier(other);
      const image = { width: 5, height: 4, data: new Uint8Array(80).fill(200) };
      const before = gpu.magnify(image).width;
      const texture = other.createTexture();
      other.getExtension('WEBGL_lose_context').loseContext();
      const disposed = webgl.createWebGLMagnifier(gl);
      disposed.dispose();
      return {
        before,
        magnify: caught(() => gpu.magnify(image)),
        render: caught(() => gpu.render(texture, 5, 4, {}, null)),
        create: caught(() => webgl.createWebGLMagnifier(other)),
        dispose: caught(() => gpu.dispose()),
        afterDispose: caught(() => disposed.magnify(image)),
      };
    });
    assert.deepEqual(outcomes, {
      before: 20,
      magnify: 'Error: lumnex: the WebGL context was lost',
      render: 'Error: lumnex: the WebGL context was lost',
      create: 'Error: lumnex: the WebGL context was lost',
      dispose: 'no error',
      afterDispose: 'Error: lumnex: magnify on a WebGL magnifier that was disposed',
    });
  });

  test('a context lost while the GPU works is an error, not the pixels read back', async () => {
    // The loss lands between the draw and the read-back: the read must not pass for a picture.
    const outcome = await page.evaluate(() => {
      const other = document.createElement('canvas').getContext('webgl2');
      const gpu = webgl.createWebGLMagnifier(other);
      const read = other.readPixels.bind(other);
      other.readPixels = (...args) => {
        other.getExtension('WEBGL_lose_context').loseContext();
        return read(...args);
      };
      try {
        gpu.magnify({ width: 3, height: 3, data: new Uint8Array(36).fill(90) });
        return 'no error';
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(outcome, 'lumnex: the WebGL context was lost');
  });
});
