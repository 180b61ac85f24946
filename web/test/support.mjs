// support.mjs: what the page's tests share - the files they magnify, the native lumnex program's
// outputs for them, and comparisons of decoded pixels.
//
// Environment (scripts/run_tests.sh's web stage sets it): LUMNEX_WEB_OUT, the OUTDIR of
// scripts/build_web.sh; LUMNEX_PROGRAM, the native lumnex binary; LUMNEX_PNG_FIXTURES, the
// native lumnex_png_fixtures binary; LUMNEX_ANIMATION_FIXTURES, the native
// lumnex_animation_fixtures binary.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { decode } from 'fast-png';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`set ${name} (see scripts/run_tests.sh, stage web)`);
  return value;
}

export const webOut = required('LUMNEX_WEB_OUT');
export const program = required('LUMNEX_PROGRAM');
const fixturesProgram = required('LUMNEX_PNG_FIXTURES');
const animationFixturesProgram = required('LUMNEX_ANIMATION_FIXTURES');

export const importPackage = () => import(pathToFileURL(path.join(webOut, 'package/lib/node.js')));

export const repoFile = (name) => new URL(`../../${name}`, import.meta.url).pathname;

// Real pixel art from Debian's mirrormagic-data (scripts/setup.sh installs it): palette images
// of 8 and 4 bits, one with tRNS, an RGBA one, and the 512x512 sprite sheet.
const games = '/usr/share/games/mirrormagic/graphics';
export const gamePngs = [
  `${games}/gfx_classic/RocksHeroes.png`,
  `${games}/gfx_classic/RocksBusy.png`,
  `${games}/gfx_classic/RocksDoorMM.png`,
  `${games}/gfx_mirrormagic/icons/icon.png`,
  `${games}/gfx_classic/joystick/controller.png`,
];
// Real GIFs, most of them animated: the emoticons of Debian's pidgin-themes.
export const pidginThemes = '/usr/share/pixmaps/pidgin/emotes';
if (!existsSync(pidginThemes)) throw new Error(`${pidginThemes} is missing: apt-get install pidgin-themes`);
for (const file of gamePngs) if (!existsSync(file)) throw new Error(`${file} is missing: apt-get install mirrormagic-data`);

export const scratch = mkdtempSync(path.join(tmpdir(), 'lumnex-web-'));

// One PNG of every input kind the program is tested on, written by the program's own recipes.
export function pngFixtures() {
  const dir = path.join(scratch, 'fixtures');
  if (!existsSync(dir)) {
    mkdirSync(dir);
    execFileSync(fixturesProgram, [dir]);
  }
  return dir;
}

// The program's test animations (APNGs of every dispose and blend op, GIFs of every disposal,
// ...), written by its own recipes, and the bundled slime.
export function animationFixtures() {
  const dir = path.join(scratch, 'animations');
  if (!existsSync(dir)) {
    mkdirSync(dir);
    execFileSync(animationFixturesProgram, [dir]);
  }
  // The page reads PNGs, APNGs and GIFs; WebP input is the program's alone.
  const pageReads = readdirSync(dir).filter((f) => !f.endsWith('.webp'));
  return [...pageReads.sort().map((f) => path.join(dir, f)), repoFile('assets/slime.png')];
}

// What a viewer shows of each PNG file, through Pillow (scripts/setup.sh installs it): its mode,
// size, frame count, plays and, for every frame as composited, its duration and a hash of its
// RGBA. One Python process for all the files.
export function framesSeen(files) {
  const script = `
import hashlib, json, sys
from PIL import Image
def seen(path):
    im = Image.open(path)
    frames = []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        frames.append([im.info.get("duration"), hashlib.sha256(im.convert("RGBA").tobytes()).hexdigest()])
    return {"mode": im.mode, "size": im.size, "loop": im.info.get("loop"), "frames": frames}
print(json.dumps([seen(path) for path in sys.argv[1:]]))`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, ...files], { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

// Writes each named file into the scratch folder; returns their paths, in order.
export const writeFiles = (named) =>
  Object.entries(named).map(([name, bytes]) => {
    const file = path.join(scratch, name);
    writeFileSync(file, bytes);
    return file;
  });

// A PNG chunk: length, type, data and CRC (a wrong one with badCrc).
export function chunk(type, data, { badCrc = false } = {}) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE((zlib.crc32(out.subarray(4, 8 + data.length)) ^ (badCrc ? 1 : 0)) >>> 0, 8 + data.length);
  return out;
}

// Runs the program on files with flags; returns, for each file, its output path or its error line.
export function runProgram(files, flags = []) {
  const out = mkdtempSync(path.join(scratch, 'out-'));
  let errors = '';
  try {
    execFileSync(program, [...flags, '-j', '1', '-o', out, ...files], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    errors = String(error.stderr);
  }
  return new Map(
    files.map((file) => {
      const name = path.basename(file);
      const output = path.join(out, name.replace(/\.gif$/i, '.png')); // a GIF comes out as a PNG
      return [file, existsSync(output) ? { output } : { error: errors.split('\n').find((l) => l.includes(name)) }];
    }),
  );
}

// Asserts that two PNG files hold the same pixels in the same colour type (RGB or RGBA, 8 bits).
export function assertSamePng(actualBytes, expectedFile, what) {
  const actual = decode(actualBytes);
  const expected = decode(readFileSync(expectedFile));
  assert.equal(actual.channels, expected.channels, `${what}: channels`);
  assert.equal(actual.depth, 8, `${what}: bit depth`);
  assert.equal(`${actual.width}x${actual.height}`, `${expected.width}x${expected.height}`, `${what}: size`);
  const a = Buffer.from(actual.data.buffer, actual.data.byteOffset, actual.data.byteLength);
  const e = Buffer.from(expected.data.buffer, expected.data.byteOffset, expected.data.byteLength);
  if (!a.equals(e)) {
    let i = 0;
    while (a[i] === e[i]) i++;
    const pixel = Math.floor(i / actual.channels);
    assert.fail(`${what}: first difference at pixel (${pixel % actual.width}, ${Math.floor(pixel / actual.width)})`);
  }
}
