// The page's PNG path in Node: decode (web/src/png.js), magnify (the package), encode. For every
// kind of PNG the program reads and for real game graphics it makes the program's file, pixel
// for pixel and in the same colour type; the files the program refuses it refuses too.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { decodePng, encodePng, PngError } from '../src/png.js';
import { assertSamePng, gamePngs, importPackage, pngFixtures, repoFile, runProgram, scratch } from './support.mjs';

const { magnify } = await importPackage();
after(() => rmSync(scratch, { recursive: true, force: true }));

async function pagePipeline(file, options) {
  const png = decodePng(new Uint8Array(readFileSync(file)));
  return encodePng({ ...(await magnify(png, options)), transparent: png.transparent });
}

test('every input kind and real game graphics give the program\'s pixels', async () => {
  const dir = pngFixtures();
  const files = [
    ...readdirSync(dir)
      .filter((f) => !['animated.png', 'grey2_interlaced.png'].includes(f))
      .map((f) => path.join(dir, f)),
    ...gamePngs,
    repoFile('assets/sample.png'),
  ];
  for (const flags of [[], ['--edge', 'wrap', '--alpha', 'plain']]) {
    const options = { edge: flags[1], alpha: flags[3] };
    const outputs = runProgram(files, flags);
    for (const file of files) {
      const { output, error } = outputs.get(file);
      assert.ok(output, `the program magnifies ${file}: ${error}`);
      assertSamePng(await pagePipeline(file, options), output, `${path.basename(file)} ${flags.join(' ')}`);
    }
  }
});

test('files the program refuses are refused with a message', () => {
  const good = readFileSync(repoFile('assets/sample.png'));
  const corruptCrc = Buffer.from(good);
  corruptCrc[29] ^= 0xff; // inside IHDR's CRC
  const cases = {
    'empty.png': [Buffer.alloc(0), /^empty file$/],
    'text.png': [Buffer.from('not an image at all\n'), /^not a PNG file$/],
    'truncated.png': [good.subarray(0, Math.floor(good.length / 2)), /^corrupt PNG file/],
    'crc.png': [corruptCrc, /^corrupt PNG file/],
    'animated.png': [readFileSync(path.join(pngFixtures(), 'animated.png')), /^animated PNG \(acTL chunk\) is not supported/],
  };
  // The page's one refusal of a file the program reads.
  assert.throws(() => decodePng(new Uint8Array(readFileSync(path.join(pngFixtures(), 'grey2_interlaced.png')))), {
    message: 'interlaced PNG of 2-bit samples is not supported here (the lumnex program reads it)',
  });
  const files = Object.entries(cases).map(([name, [bytes]]) => {
    const file = path.join(scratch, name);
    writeFileSync(file, bytes);
    return file;
  });
  const outputs = runProgram(files);
  for (const [i, [name, [bytes, message]]] of Object.entries(cases).entries()) {
    assert.ok(outputs.get(files[i]).error, `the program refuses ${name}`);
    assert.throws(() => decodePng(new Uint8Array(bytes)), (error) => error instanceof PngError && message.test(error.message), name);
  }
});
