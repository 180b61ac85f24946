// bench.mjs: the web build's two speed targets, each as a ratio against native Lumnex in the
// same run (bench/web.sh builds everything and runs this):
//   1. magnify() in Node, one thread, against native lumnex_magnify on the same RGBA pixels
//      (RGBA bytes, clamp, alpha-aware), for a sprite sheet and a colour-rich image, with the
//      SIMD128 and the scalar module; each output is checked against the native one first;
//   2. the page in headless Chromium, from the file chosen to its result shown and to its PNG
//      ready for download, on a 512x512 sheet, against the whole lumnex process on the same
//      file; the download is checked against the program's output, pixel for pixel.
// Rounds alternate between the sides; figures are medians. The module call alone is also timed
// (the source and output in its memory, the output reused as native code reuses its buffer):
// magnify() adds the copies in and out and a new result array each call.
//
// node bench.mjs WEB_OUT NATIVE_MAGNIFY LUMNEX [--smoke] [ROUNDS]
// --smoke: the checks, and each measurement once (what CI runs; its figures mean nothing).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';


import { decode } from 'fast-png';

import { decodePng } from '../src/png.js';
import { launchChromium, serveSite } from '../tools/browser.mjs';

const smoke = process.argv.includes('--smoke');
const [webOut, nativeMagnify, lumnex, roundsArg = '7'] = process.argv.slice(2).filter((a) => a !== '--smoke');
const rounds = smoke ? 1 : Number(roundsArg);
const repeats = smoke ? 1 : 5; // calls a sample
const { init, magnify } = await import(pathToFileURL(path.join(webOut, 'package/lib/node.js')));
const scratch = mkdtempSync(path.join(tmpdir(), 'lumnex-bench-'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fnv = (bytes) => {
  let hash = 2166136261;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return hash.toString(16).padStart(8, '0');
};

// The sprite sheet: RocksHeroes from Debian's mirrormagic-data, 512x512, 45 colours. The
// colour-rich image: ramps, a sinusoid and noise, nearly every pixel its own colour.
const sheetFile = '/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png';
function colourRich(size) {
  let seed = 12345;
  const noise = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return ((seed >>> 8) / 2 ** 24 - 0.5) * 40;
  };
  const data = new Uint8Array(4 * size * size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++)
      data.set([(x * 255) / size + noise(), (y * 255) / size + noise(), 128 + 100 * Math.sin((x + y) / 40) + noise(), 255],
        4 * (y * size + x));
  return { width: size, height: size, data };
}
const images = { 'sprite sheet 512x512': decodePng(new Uint8Array(readFileSync(sheetFile))), 'colour-rich 1024x1024': colourRich(1024) };

// The module's own call, without the package around it: the source and the whole output in
// its memory, the output reused from call to call as native code reuses its buffer.
async function moduleCall(simd, image) {
  const bytes = readFileSync(path.join(webOut, `package/lib/lumnex-${simd ? 'simd' : 'scalar'}.wasm`));
  let memory;
  const { instance } = await WebAssembly.instantiate(bytes, {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      environ_sizes_get(count, size) {
        new DataView(memory.buffer).setUint32(count, 0, true);
        new DataView(memory.buffer).setUint32(size, 0, true);
        return 0;
      },
      environ_get: () => 0,
      proc_exit(code) {
        throw new Error(`exit ${code}`);
      },
    },
  });
  const e = instance.exports;
  memory = e.memory;
  e._initialize();
  const { width, height } = image;
  const source = e.malloc(image.data.length);
  const out = e.malloc(64 * width * height);
  new Uint8Array(memory.buffer, source, image.data.length).set(image.data);
  return () => {
    const start = performance.now();
    if (e.lumnex_js_magnify_band(source, width, height, 0, 1, 0, 0, 4, 0, height, out, 64 * width * height) !== 0)
      throw new Error('the module refused the call');
    return performance.now() - start;
  };
}

const timed = async (call, times = repeats) => {
  const ms = [];
  for (let k = 0; k < times; k++) {
    const start = performance.now();
    await call();
    ms.push(performance.now() - start);
  }
  return median(ms);
};

console.log(
  smoke
    ? `lumnex web bench, smoke: each measurement once, outputs checked; not a measurement; node ${process.version}`
    : `lumnex web bench: ${rounds} rounds, medians; node ${process.version}`,
);
console.log('\nms a call, one thread, RGBA, clamp, alpha-aware; ratios against native lumnex_magnify on its best path');
console.log('| image | module | native (best path) | native SSE2 path | native, new buffer | module call alone | magnify() | magnify() into options.output | module / native | magnify() / native | magnify() / native, new buffer | magnify() into options.output / native |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const [name, image] of Object.entries(images)) {
  const raw = path.join(scratch, 'image.rgba');
  writeFileSync(raw, image.data);
  const native = (path = '') =>
    execFileSync(nativeMagnify, [raw, image.width, image.height, String(repeats)], {
      encoding: 'utf8',
      env: { ...process.env, ...(path ? { LUMNEX_SIMD: path } : {}) },
    }).split(' ');
  for (const simd of [true, false]) {
    await init({ simd });
    const [nativeHash] = native();
    if (fnv((await magnify(image)).data) !== nativeHash) throw new Error(`${name}: the package's output differs from the native one`);
    const call = await moduleCall(simd, image);
    const output = new Uint8ClampedArray(64 * image.width * image.height);
    // Enough calls for the engine's optimising tier to take over.
    for (let i = 0; i < (smoke ? 1 : 20); i++) {
      call();
      await magnify(image);
      await magnify(image, { output });
    }
    if (fnv(output) !== nativeHash) throw new Error(`${name}: the package's output into options.output differs from the native one`);
    const figures = { native: [], sse2: [], fresh: [], module: [], magnify: [], output: [] };
    for (let r = 0; r < rounds; r++) {
      const [, reused, fresh] = native();
      figures.native.push(Number(reused));
      figures.fresh.push(Number(fresh));
      figures.sse2.push(Number(native('sse2')[1]));
      figures.module.push(await timed(call));
      figures.magnify.push(await timed(() => magnify(image)));
      figures.output.push(await timed(() => magnify(image, { output })));
    }
    const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
    console.log(
      `| ${name} | ${simd ? 'SIMD128' : 'scalar'} | ${m.native.toFixed(2)} | ${m.sse2.toFixed(2)} | ${m.fresh.toFixed(2)} | ` +
        `${m.module.toFixed(2)} | ${m.magnify.toFixed(2)} | ${m.output.toFixed(2)} | ${(m.module / m.native).toFixed(2)} | ` +
        `${(m.magnify / m.native).toFixed(2)} | ${(m.magnify / m.fresh).toFixed(2)} | ${(m.output / m.native).toFixed(2)} |`,
    );
  }
}

// --- the page ------------------------------------------------------------------------------
// LUMNEX_WEB_BEFORE, the OUTDIR of another tree's scripts/build_web.sh (say, the previous
// commit's), puts that page in the same rounds, for before-and-after figures.
const pages = [{ name: 'page', site: path.join(webOut, 'site') }];
if (process.env.LUMNEX_WEB_BEFORE) pages.push({ name: 'before', site: path.join(process.env.LUMNEX_WEB_BEFORE, 'site') });
for (const p of pages) {
  Object.assign(p, await serveSite(p.site));
  Object.assign(p, { coldShown: [], coldReady: [], warmShown: [], warmReady: [] });
}
const browser = await launchChromium();
const sheetCopy = path.join(scratch, 'RocksHeroes.png');
writeFileSync(sheetCopy, readFileSync(sheetFile));
const processMs = [];
const programOutput = path.join(scratch, 'out.png');
// The page's download holds the program's pixels, in a file that ends at its IEND chunk.
async function checkDownload(card) {
  const bytes = Buffer.from(
    await card.locator('a.download').evaluate(async (a) => {
      const buffer = await (await fetch(a.href)).arrayBuffer();
      let text = '';
      for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
      return btoa(text);
    }),
    'base64',
  );
  if (bytes.readUInt32BE(bytes.length - 8) !== 0x49454e44) throw new Error('the page\'s download does not end at IEND');
  const [ours, theirs] = [bytes, readFileSync(programOutput)].map((b) => decode(b));
  if (ours.channels !== theirs.channels || !Buffer.from(ours.data).equals(Buffer.from(theirs.data)))
    throw new Error("the page's download differs from the program's output");
}
for (let r = 0; r < rounds; r++) {
  const start = performance.now();
  execFileSync(lumnex, ['--overwrite', sheetCopy, programOutput]);
  processMs.push(performance.now() - start);

  for (const page of r % 2 ? [...pages].reverse() : pages) {
    const tab = await browser.newPage();
    await tab.goto(page.origin);
    await tab.waitForTimeout(1000); // a person finding the file; the page starts its workers meanwhile
    for (const kind of ['cold', 'warm']) {
      await tab.setInputFiles('#files', [sheetCopy]);
      const card = tab.locator('.card').last();
      await card.locator('a.download:not([hidden])').waitFor({ timeout: 60_000 });
      page[`${kind}Shown`].push(Number(await card.getAttribute('data-shown-ms')));
      page[`${kind}Ready`].push(Number(await card.getAttribute('data-ready-ms')));
      if (r === 0 && page === pages[0]) await checkDownload(card);
    }
    await tab.close();
  }
}
await browser.close();
for (const { server } of pages) server.close();
const native = median(processMs);
console.log('\n| the page, RocksHeroes 512x512 | ms | over the whole lumnex process |');
console.log('|---|---|---|');
console.log(`| native \`lumnex in.png out.png\` (whole process, default threads) | ${native.toFixed(1)} | 1.00 |`);
for (const page of pages)
  for (const [label, values] of [
    ['chosen to shown, first file, 1 s after the page opened', page.coldShown],
    ['chosen to download ready (PNG encoded), first file', page.coldReady],
    ['chosen to shown, next file', page.warmShown],
    ['chosen to download ready (PNG encoded), next file', page.warmReady],
  ])
    console.log(`| ${page.name}: ${label} | ${median(values).toFixed(1)} | ${(median(values) / native).toFixed(2)} |`);
rmSync(scratch, { recursive: true, force: true });
