// webgl.mjs: frame times of lumnex/webgl in headless Chromium, beside the CPU module on the same
// frames in the same page (bench/webgl.sh builds the package and runs this): a 256x224 game frame
// and a 1024x1024 sheet, through render (the frame uploaded to an RGBA8UI texture and magnified
// into another, as a game loop does) and through magnify (uploaded, magnified and read back),
// against the CPU module's magnify (SIMD128) on one thread. Each path's output is first checked
// against the CPU module's, byte for byte; then rounds alternate between the paths and the
// figures are medians. WebGL2 runs on SwiftShader, which emulates the GPU on the CPU's cores.
//
// node webgl.mjs WEB_OUT [--smoke] [ROUNDS]    --smoke: the checks and one round, on a 256x224
//                                               frame and a 256x256 sheet; figures that mean nothing
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { decodePng } from '../src/png.js';
import { launchChromium, serveSite } from '../tools/browser.mjs';

const [webOut, ...rest] = process.argv.slice(2);
const smoke = rest[0] === '--smoke';
if (smoke) rest.shift();
const rounds = smoke ? 1 : Number(rest[0] ?? 15);

// The frames: RocksHeroes (Debian's mirrormagic-data, 512x512) cut to a 256x224 game frame, and
// tiled 2x2 into a 1024x1024 sheet.
const sheet = decodePng(new Uint8Array(readFileSync('/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png')));
function cut(width, height) {
  const data = new Uint8Array(4 * width * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const at = 4 * ((y % sheet.height) * sheet.width + (x % sheet.width));
      data.set(sheet.data.subarray(at, at + 4), 4 * (y * width + x));
    }
  return { width, height, data };
}
const sheetSize = smoke ? 256 : 1024;
const frames = { 'frame 256x224': cut(256, 224), [`sheet ${sheetSize}x${sheetSize}`]: cut(sheetSize, sheetSize) };

const site = mkdtempSync(path.join(tmpdir(), 'lumnex-webgl-bench-'));
cpSync(path.join(webOut, 'package/lib'), path.join(site, 'lib'), { recursive: true });
writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>webgl bench</title>');
const { server, origin } = await serveSite(site);
const browser = await launchChromium({ webgl: true });
try {
  const page = await browser.newPage();
  await page.goto(origin);
  const info = await page.evaluate(async () => {
    const { createWebGLMagnifier } = await import('/lib/webgl.js');
    window.cpu = await import('/lib/browser.js');
    const gl = document.createElement('canvas').getContext('webgl2');
    window.gl = gl;
    window.magnifier = createWebGLMagnifier(gl);
    const debug = gl.getExtension('WEBGL_debug_renderer_info');
    return { renderer: debug ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER), simd: (await cpu.init()).simd };
  });
  console.log(`lumnex webgl bench: ${info.renderer}; CPU module ${info.simd ? 'SIMD128' : 'scalar'}; ${smoke ? 'smoke run: its figures mean nothing' : `${rounds} rounds`}`);
  const rows = [];
  for (const [name, frame] of Object.entries(frames)) {
    const times = await page.evaluate(async ([width, height, base64, count]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const image = { width, height, data };
      const w = 4 * width;
      const h = 4 * height;
      const texture = (internal, tw, th) => {
        const t = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, t);
        gl.texStorage2D(gl.TEXTURE_2D, 1, internal, tw, th);
        return t;
      };
      const source = texture(gl.RGBA8UI, width, height);
      const target = texture(gl.RGBA8UI, w, h);
      const framebuffer = gl.createFramebuffer();
      const pixel = new Uint8Array(4);
      // One frame of a game loop, waited for: the upload, the draw, and a one-pixel read that
      // returns only once the GPU has drawn.
      const renderFrame = () => {
        gl.bindTexture(gl.TEXTURE_2D, source);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, data);
        magnifier.render(source, width, height, { alpha: 'plain' }, target);
        gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
        gl.readPixels(0, 0, 1, 1, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, pixel);
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      };
      // The checks: each GPU path's bytes are the CPU module's.
      const expected = (await cpu.magnify(image, { alpha: 'plain' })).data;
      renderFrame();
      const rendered = new Uint8Array(4 * w * h);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.readPixels(0, 0, w, h, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, rendered);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
      if (!same(rendered, expected)) return { error: 'render differs from the CPU module' };
      if (!same(magnifier.magnify(image, { alpha: 'plain' }).data, expected)) return { error: 'magnify differs from the CPU module' };
      const out = { render: [], magnify: [], cpu: [] };
      for (let round = 0; round < count; round++) {
        let start = performance.now();
        renderFrame();
        out.render.push(performance.now() - start);
        start = performance.now();
        magnifier.magnify(image, { alpha: 'plain' });
        out.magnify.push(performance.now() - start);
        start = performance.now();
        await cpu.magnify(image, { alpha: 'plain' });
        out.cpu.push(performance.now() - start);
      }
      gl.deleteTexture(source);
      gl.deleteTexture(target);
      gl.deleteFramebuffer(framebuffer);
      return out;
    }, [frame.width, frame.height, Buffer.from(frame.data).toString('base64'), rounds]);
    if (times.error) throw new Error(`${name}: ${times.error}`);
    console.log(`${name}: render and magnify give the CPU module's bytes`);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const [render, magnify, cpuTime] = [median(times.render), median(times.magnify), median(times.cpu)];
    rows.push(`| ${name} | ${render.toFixed(1)} | ${magnify.toFixed(1)} | ${cpuTime.toFixed(1)} | ${(cpuTime / render).toFixed(2)} |`);
  }
  console.log('\n| frame | render, ms | magnify with read-back, ms | CPU module magnify, ms | CPU / render |');
  console.log('|---|---|---|---|---|');
  for (const row of rows) console.log(row);
} finally {
  await browser.close();
  server.close();
  rmSync(site, { recursive: true, force: true });
}
