// The npm package against the native lumnex program: the same RGBA input gives the same output
// bytes for every option, with the SIMD128 and the scalar module; bad arguments reject with an
// error that names them and leave the module working; the packed tarball installs and imports.
//
// Needs LUMNEX_PACKAGE (the unpacked package that scripts/build_web.sh writes in OUTDIR/package)
// and LUMNEX_PROGRAM (the native lumnex binary); scripts/run_tests.sh's web stage sets both.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { decode, encode } from 'fast-png';

const packageDir = process.env.LUMNEX_PACKAGE;
const program = process.env.LUMNEX_PROGRAM;
if (!packageDir || !program) throw new Error('set LUMNEX_PACKAGE and LUMNEX_PROGRAM (see scripts/run_tests.sh)');
const lumnex = await import(pathToFileURL(path.join(packageDir, 'lib/node.js')));

// A small deterministic generator, so that every run tests the same pixels.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 8) / 2 ** 24;
}

// Pixel-art-like RGBA: blocks of a few inks, some of them half transparent, and transparent
// pixels that hide magenta (which alpha-aware mode must keep out of the result).
function sprite(width, height, seed) {
  const next = random(seed);
  const inks = [
    [255, 0, 255, 0],
    [30, 20, 60, 255],
    [240, 200, 40, 255],
    [200, 60, 30, 255],
    [90, 160, 220, 128],
    [250, 250, 250, 200],
  ];
  const cells = Array.from({ length: Math.ceil(width / 3) * Math.ceil(height / 2) }, () =>
    Math.floor(next() * inks.length),
  );
  const data = new Uint8Array(4 * width * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const ink = next() < 0.15 ? Math.floor(next() * inks.length) : cells[Math.floor(y / 2) * Math.ceil(width / 3) + Math.floor(x / 3)];
      data.set(inks[ink], 4 * (y * width + x));
    }
  return { width, height, data };
}

// Nearly every pixel its own colour, opaque.
function colourRich(width, height, seed) {
  const next = random(seed);
  const data = new Uint8Array(4 * width * height);
  for (let i = 0; i < width * height; i++) data.set([next() * 256, next() * 256, next() * 256, 255], 4 * i);
  return { width, height, data };
}

const images = {
  sprite: sprite(37, 23, 1),
  colours: colourRich(19, 17, 2),
  pixel: sprite(1, 1, 3),
  row: sprite(9, 1, 4),
  column: sprite(1, 7, 5),
};
const sheet = { name: 'sheet', image: sprite(24, 16, 6), grid: { width: 8, height: 4 } };

// Every option the program has that the package has too, as the program's flags.
const optionSets = [];
for (const edge of [undefined, 'clamp', 'wrap'])
  for (const alpha of [undefined, 'aware', 'plain']) optionSets.push({ edge, alpha });
// The package's factors are the library's list (LUMNEX_FACTORS in src/lumnex.h), every one of
// them checked against the program below.
const listedFactors = [...readFileSync(new URL('../../../src/lumnex.h', import.meta.url), 'utf8').matchAll(
  /^ *LUMNEX_FACTOR\(([0-9]+), ([a-z]+), ([0-9]+)\)/gm,
)].map(([, factor, how, from]) => ({ factor: Number(factor), how, from: Number(from) }));
const { FACTORS } = await import(pathToFileURL(path.join(packageDir, 'lib/factors.js')));
test("the package's factors are the library's list", () => assert.deepEqual(FACTORS, listedFactors));
for (const { factor: scale } of listedFactors.filter((f) => f.factor !== 4))
  for (const alpha of ['aware', 'plain']) optionSets.push({ edge: 'wrap', alpha, scale });

const flags = ({ edge, alpha, grid, scale }) => [
  ...(edge ? ['--edge', edge] : []),
  ...(scale ? ['--scale', String(scale)] : []),
  ...(alpha ? ['--alpha', alpha] : []),
  ...(grid ? ['--grid', `${grid.width}x${grid.height}`] : []),
];
const label = (options) =>
  Object.entries(options)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => `${k}=${typeof v === 'object' ? `${v.width}x${v.height}` : v}`)
    .join(' ') || 'defaults';

let scratch;
before(() => {
  scratch = mkdtempSync(path.join(tmpdir(), 'lumnex-package-'));
});
after(() => rmSync(scratch, { recursive: true, force: true }));

// The program's output for each named image under options, decoded to RGBA.
function programOutputs(named, options) {
  const dir = mkdtempSync(path.join(scratch, 'run-'));
  const inputs = Object.entries(named).map(([name, image]) => {
    const file = path.join(dir, `${name}.png`);
    writeFileSync(file, encode({ ...image, channels: 4, depth: 8 }));
    return file;
  });
  execFileSync(program, [...flags(options), '-j', '1', '-o', path.join(dir, 'out'), ...inputs]);
  const outputs = {};
  for (const name of Object.keys(named)) {
    const png = decode(readFileSync(path.join(dir, 'out', `${name}.png`)));
    assert.equal(png.channels, 4, `${name}: the program writes RGBA for an RGBA input`);
    outputs[name] = png;
  }
  return outputs;
}

function assertSame(actual, expected, what) {
  assert.equal(actual.width, expected.width, `${what}: width`);
  assert.equal(actual.height, expected.height, `${what}: height`);
  assert.ok(actual.data instanceof Uint8ClampedArray, `${what}: data is a Uint8ClampedArray`);
  const a = Buffer.from(actual.data.buffer, actual.data.byteOffset, actual.data.length);
  const e = Buffer.from(expected.data.buffer, expected.data.byteOffset, expected.data.length);
  if (!a.equals(e)) {
    let i = 0;
    while (a[i] === e[i]) i++;
    const pixel = Math.floor(i / 4);
    assert.fail(
      `${what}: pixel (${pixel % actual.width}, ${Math.floor(pixel / actual.width)}) is ` +
        `${[...a.subarray(4 * pixel, 4 * pixel + 4)]}, the program made ${[...e.subarray(4 * pixel, 4 * pixel + 4)]}`,
    );
  }
}

for (const simd of [true, false]) {
  describe(`the ${simd ? 'SIMD128' : 'scalar'} module gives the program's bytes`, () => {
    before(async () => {
      const info = await lumnex.init({ simd });
      assert.equal(info.simd, simd, 'init says which module runs');
    });

    for (const options of optionSets)
      test(label(options), async () => {
        const expected = programOutputs(images, options);
        for (const [name, image] of Object.entries(images))
          assertSame(await lumnex.magnify(image, options), expected[name], `${name}, ${label(options)}`);
      });

    test('grid cells, each magnified on its own', async () => {
      for (const [edge, scale] of [['clamp', undefined], ['wrap', undefined], ['wrap', 3], ['clamp', 16]]) {
        const options = { edge, grid: sheet.grid, scale };
        const expected = programOutputs({ [sheet.name]: sheet.image }, options);
        assertSame(await lumnex.magnify(sheet.image, options), expected[sheet.name], label(options));
      }
      const whole = await lumnex.magnify(sheet.image);
      const cells = await lumnex.magnify(sheet.image, { grid: sheet.grid });
      assert.notDeepEqual(cells.data, whole.data, 'the sheet must tell cells from the whole image');
    });
  });
}

test('an ImageData-like input with a Uint8ClampedArray, and calls made at once', async () => {
  await lumnex.init();
  const expected = programOutputs(images, {});
  const results = await Promise.all(
    Object.values(images).map(({ width, height, data }) =>
      lumnex.magnify({ width, height, data: new Uint8ClampedArray(data), colorSpace: 'srgb' }),
    ),
  );
  Object.keys(images).forEach((name, i) => assertSame(results[i], expected[name], name));
});

test("the caller's output array, written in place and reused from call to call", async () => {
  await lumnex.init();
  const expected = programOutputs(images, {});
  const { sprite: small } = images;
  const output = new Uint8ClampedArray(64 * small.width * small.height);
  for (let round = 0; round < 2; round++) {
    output.fill(7); // every byte must be written again
    const result = await lumnex.magnify(small, { output });
    assert.equal(result.data, output, 'the result is the array given');
    assertSame(result, expected.sprite, `sprite into its output, round ${round}`);
  }
  // A larger image after a smaller one, and the smaller again: the module's buffers grow.
  for (const [name, image] of Object.entries(images)) {
    const result = await lumnex.magnify(image, { output: new Uint8ClampedArray(64 * image.width * image.height) });
    assertSame(result, expected[name], `${name} into its output`);
  }
});

test('bad arguments reject with an error that names them, and the module goes on working', async () => {
  const ok = images.sprite;
  const cases = [
    [undefined, undefined, TypeError, /^image must be an object/],
    [{ ...ok, data: [1, 2, 3, 4] }, undefined, TypeError, /image\.data must be a Uint8Array or Uint8ClampedArray.*not an object/],
    [{ ...ok, data: new Uint16Array(4 * 37 * 23) }, undefined, TypeError, /not Uint16Array/],
    [{ ...ok, width: '37' }, undefined, TypeError, /image\.width must be a number, not '37'/],
    [{ ...ok, width: 0 }, undefined, RangeError, /image\.width must be a positive integer, not 0/],
    [{ ...ok, height: 2.5 }, undefined, RangeError, /image\.height must be a positive integer, not 2\.5/],
    [{ ...ok, width: 36 }, undefined, RangeError, /holds 3404 bytes, but a 36x23 RGBA image needs 3312/],
    [ok, null, TypeError, /options must be an object, not null/],
    [ok, { egde: 'wrap' }, TypeError, /unknown option 'egde' \(the options are edge, alpha, grid, scale, output\)$/],
    [ok, { scale: 5 }, RangeError, /options\.scale must be 2, 3, 4, 8 or 16, not 5/],
    [ok, { scale: '2' }, TypeError, /options\.scale must be a number, not '2'/],
    [ok, { threads: 4 }, TypeError, /unknown option 'threads' .*: a call runs on one thread/],
    [{ ...ok, data: new DataView(new ArrayBuffer(4 * 37 * 23)) }, undefined, TypeError, /not DataView/],
    [ok, { edge: 'mirror' }, RangeError, /options\.edge must be 'clamp' or 'wrap', not 'mirror'/],
    [ok, { alpha: 1 }, TypeError, /options\.alpha must be a string, not 1/],
    [ok, { alpha: 'premultiplied' }, RangeError, /options\.alpha must be 'plain' or 'aware'/],
    [ok, { grid: '8x8' }, TypeError, /options\.grid must be an object/],
    [ok, { grid: { width: 8, height: 0 } }, RangeError, /options\.grid\.height must be a positive integer/],
    [ok, { grid: { width: 8, height: 23 } }, RangeError, /^lumnex: cells do not tile the image \(37x23 pixels in 8x23 cells\)$/],
    [ok, { output: new Uint8Array(64 * 37 * 23) }, TypeError, /options\.output must be a Uint8ClampedArray, not Uint8Array/],
    [ok, { output: new Uint8ClampedArray(64 * 37 * 23 - 4) }, RangeError, /options\.output holds 54460 bytes, but the 148x92 result needs 54464/],
  ];
  for (const [image, options, type, message] of cases)
    await assert.rejects(lumnex.magnify(image, options), (error) => {
      assert.ok(error instanceof type, `${error.constructor.name}: ${error.message}`);
      assert.match(error.message, message);
      return true;
    });

  // Sizes too large are refused from the sizes alone, before the data is looked at.
  await assert.rejects(lumnex.magnify({ width: 4097, height: 4096, data: new Uint8Array(4) }), {
    name: 'RangeError',
    message: /a 4097x4096 image would magnify to 16388x16384 = 268500992 pixels, more than the limit of 268435456/,
  });
  await assert.rejects(lumnex.magnify({ width: 2 ** 22 + 1, height: 1, data: new Uint8Array(4) }), {
    name: 'RangeError',
    message: /image\.width is 4194305, more than the 4194304 that can be magnified a row at a time/,
  });
  await assert.rejects(lumnex.magnify({ width: 1025, height: 1024, data: new Uint8Array(4) }, { scale: 16 }), {
    name: 'RangeError',
    message: /a 1025x1024 image would magnify to 16400x16384 = 268697600 pixels, more than the limit of 268435456/,
  });
  await assert.rejects(lumnex.init({ simd: 'yes' }), { name: 'TypeError', message: /settings\.simd must be true or false/ });
  await assert.rejects(lumnex.init({ threads: 4 }), { name: 'TypeError', message: /unknown setting 'threads'/ });

  const expected = programOutputs({ sprite: ok }, {});
  assertSame(await lumnex.magnify(ok), expected.sprite, 'after the bad calls');
});

test('the real bytes of data count, not what its properties claim, even when the buffer changes', async () => {
  const width = 4;
  const height = 4;
  const size = 4 * width * height;
  // An earlier call leaves its pixels in the module's memory.
  const earlier = { width, height, data: new Uint8Array(size).fill(201) };
  await lumnex.magnify(earlier);
  const lying = (data, properties) => Object.defineProperties(data, properties);
  const resizable = (tracking) => {
    const buffer = new ArrayBuffer(size, { maxByteLength: 2 * size });
    return { buffer, data: tracking ? new Uint8Array(buffer) : new Uint8Array(buffer, 0, size) };
  };
  const cases = [
    ['a length that lies', () => lying(new Uint8Array(4), { length: { value: size } }), RangeError, /holds 4 bytes/],
    ['a byteLength that lies', () => lying(new Uint8Array(4), { byteLength: { value: size } }), RangeError, /holds 4 bytes/],
    ['a toStringTag that lies', () => lying(new Uint16Array(size), { [Symbol.toStringTag]: { value: 'Uint8Array' } }), TypeError, /not Uint16Array/],
  ];
  for (const [what, data, type, message] of cases)
    await assert.rejects(lumnex.magnify({ width, height, data: data() }), (error) => {
      assert.ok(error instanceof type, `${what}: ${error.constructor.name}: ${error.message}`);
      assert.match(error.message, message, what);
      return true;
    });

  // Resized or transferred after the call was made, before the work: the arguments were right
  // when checked, so only the copy into the module can tell.
  const changes = [
    ['a length-tracking view shrunk', true, (buffer) => buffer.resize(4), /changed size during the call: it now holds 4 bytes/],
    ['a fixed view shrunk out of reach', false, (buffer) => buffer.resize(4), /now holds 0 bytes/],
    ['a length-tracking view grown', true, (buffer) => buffer.resize(2 * size), /now holds 128 bytes/],
    ['its buffer transferred', false, (buffer) => structuredClone(buffer, { transfer: [buffer] }), /now holds 0 bytes/],
  ];
  for (const [what, tracking, change, message] of changes) {
    const { buffer, data } = resizable(tracking);
    const call = lumnex.magnify({ width, height, data });
    change(buffer);
    await assert.rejects(call, { name: 'RangeError', message }, what);
  }

  // Untouched, the same buffer gives the program's pixels, none of the earlier call's.
  const { data } = resizable(true);
  data.set(sprite(width, height, 7).data);
  const expected = programOutputs({ small: { width, height, data: data.slice() } }, {});
  assertSame(await lumnex.magnify({ width, height, data }), expected.small, 'a resizable buffer left alone');
});

test('the packed tarball installs and imports by name, at the library version', () => {
  const tarball = readdirSync(path.dirname(packageDir)).find((f) => /^lumnex-.*\.tgz$/.test(f));
  assert.ok(tarball, `a lumnex-VERSION.tgz beside ${packageDir}`);
  const app = mkdtempSync(path.join(scratch, 'app-'));
  writeFileSync(path.join(app, 'package.json'), '{"name": "app", "private": true, "type": "module"}');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', path.join(path.dirname(packageDir), tarball)], { cwd: app });
  const script = `
    import { magnify, init } from 'lumnex';
    import { createWebGLMagnifier } from 'lumnex/webgl';
    import info from 'lumnex/package.json' with { type: 'json' };
    const { version, simd } = await init();
    const out = await magnify({ width: 2, height: 1, data: new Uint8Array([255, 0, 0, 255, 0, 0, 255, 255]) });
    let webgl;
    try { createWebGLMagnifier({}); } catch (error) { webgl = error.message; }
    console.log(JSON.stringify({ version, simd, packaged: info.version, width: out.width, height: out.height, webgl }));`;
  const printed = JSON.parse(execFileSync('node', ['--input-type=module', '-e', script], { cwd: app, encoding: 'utf8' }));
  const header = readFileSync(new URL('../../../src/lumnex.h', import.meta.url), 'utf8');
  const version = header.match(/#define LUMNEX_VERSION_STRING "([^"]+)"/)[1];
  // The WebGL entry imports where there is no WebGL (Node) and says what it needs.
  const webgl = 'gl must be a WebGL2RenderingContext, not Object';
  assert.deepEqual(printed, { version, simd: true, packaged: version, width: 8, height: 4, webgl });
  // The licence travels with the package, as the repository's.
  const licence = readFileSync(new URL('../../../LICENSE', import.meta.url), 'utf8');
  assert.equal(readFileSync(path.join(app, 'node_modules/lumnex/LICENSE'), 'utf8'), licence);
  assert.equal(JSON.parse(readFileSync(path.join(app, 'node_modules/lumnex/package.json'), 'utf8')).license, 'MIT');
});
