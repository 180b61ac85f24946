// The page's PNG path in Node: decode (web/src/png.js), magnify (the package), encode. For every
// kind of PNG the program reads and for real game graphics it makes the program's file, pixel
// for pixel and in the same colour type; the files the program refuses it refuses too.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, test } from 'node:test';

import { decodePng, encodePng, PngError } from '../src/png.js';
import { magnifyFile } from '../src/pipeline.js';
import {
  animationFixtures,
  assertSamePng,
  chunk,
  gamePngs,
  importPackage,
  pngFixtures,
  repoFile,
  runProgram,
  scratch,
  writeFiles,
} from './support.mjs';

const lumnex = await importPackage();
const { magnify } = lumnex;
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

// The sample split into its chunks, to be broken one way or another.
function sampleChunks() {
  const file = readFileSync(repoFile('assets/sample.png'));
  const chunks = [];
  for (let at = 8; at < file.length; at += 12 + file.readUInt32BE(at))
    chunks.push({ type: file.toString('latin1', at + 4, at + 8), bytes: file.subarray(at, at + 12 + file.readUInt32BE(at)) });
  return { signature: file.subarray(0, 8), chunks, file };
}

test('broken files, stills and animations, read the same on the page as in the program', async () => {
  const { signature, chunks, file } = sampleChunks();
  const [ihdr, ...middle] = chunks.filter((c) => c.type !== 'IEND');
  const iend = chunks.at(-1).bytes;
  const idat = chunks.find((c) => c.type === 'IDAT').bytes;
  const pixels = zlib.inflateSync(idat.subarray(8, -4));
  const png = (...parts) => Buffer.concat([signature, ...parts]);
  // The file with its n-th chunk of this type given new data (and a right CRC).
  const withChunk = (file, type, n, change) => {
    let at = 8;
    for (let seen = -1; ; at += 12 + file.readUInt32BE(at))
      if (file.toString('latin1', at + 4, at + 8) === type && ++seen === n) break;
    const end = at + 12 + file.readUInt32BE(at);
    return Buffer.concat([file.subarray(0, at), chunk(type, change(file.subarray(at + 8, end - 4))), file.subarray(end)]);
  };
  const withIdat = (data) => png(ihdr.bytes, chunk('IDAT', data), iend);
  const ihdrOf = (width, height) => {
    const data = Buffer.from(ihdr.bytes.subarray(8, -4));
    data.writeUInt32BE(width, 0);
    data.writeUInt32BE(height, 4);
    return chunk('IHDR', data);
  };
  const text = Buffer.from('Comment\0made by hand', 'latin1');
  const flip = (bytes, at) => {
    const copy = Buffer.from(bytes);
    copy[at] ^= 0xff;
    return copy;
  };
  const lengthAt = (bytes, at, value) => {
    const copy = Buffer.from(bytes);
    copy.writeUInt32BE(value, at);
    return copy;
  };
  const stored = zlib.deflateSync(pixels, { level: 0 });
  const animations = animationFixtures();
  const apng = readFileSync(animations.find((f) => f.endsWith('apng_every_op.png')));
  const gif = readFileSync(animations.find((f) => f.endsWith('gif_every_disposal.gif')));
  const cases = {
    'empty.png': Buffer.alloc(0),
    'text.png': Buffer.from('not an image at all\n'),
    'signature.png': signature,
    'half.png': file.subarray(0, Math.floor(file.length / 2)),
    'no_iend.png': file.subarray(0, file.length - 12),
    'half_iend.png': file.subarray(0, file.length - 6),
    'ihdr_crc.png': flip(file, 29),
    'idat_crc.png': flip(file, file.length - 13),
    'iend_crc.png': flip(file, file.length - 1),
    'huge_length.png': lengthAt(file, 33, 0x80000000),
    'unknown_critical.png': png(ihdr.bytes, chunk('ABCD', Buffer.from([1, 2])), ...middle.map((c) => c.bytes), iend),
    'no_idat.png': png(ihdr.bytes, iend),
    'zero_width.png': png(ihdrOf(0, 5), ...middle.map((c) => c.bytes), iend),
    'zero_size.png': png(ihdrOf(0, 0), ...middle.map((c) => c.bytes), iend),
    'short_data.png': withIdat(zlib.deflateSync(pixels.subarray(0, pixels.length >> 1))),
    'cut_stream.png': withIdat(zlib.deflateSync(pixels).subarray(0, 40)),
    'bad_block_type.png': withIdat(Buffer.concat([stored.subarray(0, 2), Buffer.from([0x07]), stored.subarray(3)])),
    // Animations: the page reads them with its own code, the program with libpng and giflib.
    'no_frames.png': readFileSync(path.join(pngFixtures(), 'animated.png')),
    'cut_apng.png': apng.subarray(0, apng.length >> 1),
    'frame_count.png': withChunk(apng, 'acTL', 0, (data) => {
      const more = Buffer.from(data);
      more.writeUInt32BE(data.readUInt32BE(0) + 1, 0);
      return more;
    }),
    'short_fctl.png': withChunk(apng, 'fcTL', 1, (data) => data.subarray(0, 20)),
    'sequence.png': withChunk(apng, 'fdAT', 0, (data) => Buffer.concat([Buffer.from([0, 0, 0, 9]), data.subarray(4)])),
    'zero_frames.png': withChunk(apng, 'acTL', 0, (data) => Buffer.concat([Buffer.alloc(4), data.subarray(4)])),
    'cut.gif': gif.subarray(0, gif.length >> 1),
    'header.gif': gif.subarray(0, 10),
    'cut_table.gif': gif.subarray(0, 20), // inside the global colour table
    'unknown_block.gif': (() => {
      const copy = Buffer.from(gif);
      copy[copy.indexOf(Buffer.from([0x21, 0xf9]))] = 0x99; // a graphics control extension's introducer
      return copy;
    })(),
    'frameless.gif': Buffer.concat([gif.subarray(0, 13 + 3 * (2 << (gif[10] & 7))), Buffer.from([0x3b])]),
  };
  // What the program reads and the page must read too: an ancillary chunk with a wrong CRC.
  const readable = {
    'text_crc.png': png(ihdr.bytes, chunk('tEXt', text, { badCrc: true }), ...middle.map((c) => c.bytes), iend),
    'late_text_crc.png': png(ihdr.bytes, ...middle.map((c) => c.bytes), chunk('tEXt', text, { badCrc: true }), iend),
  };
  const files = writeFiles(cases);
  const outputs = runProgram(files);
  const differences = [];
  for (const [i, [name, bytes]] of Object.entries(cases).entries()) {
    const { error } = outputs.get(files[i]);
    assert.ok(error, `the program refuses ${name}`);
    const expected = error.slice(error.indexOf(`${name}: `) + name.length + 2);
    let actual;
    try {
      await magnifyFile(new Uint8Array(bytes), {}, lumnex);
      actual = '(read)';
    } catch (e) {
      assert.ok(e instanceof PngError, `${name}: ${e}`);
      actual = e.message;
    }
    if (actual !== expected) differences.push(`${name}: the page says '${actual}', the program '${expected}'`);
  }
  assert.deepEqual(differences, []);

  const readableFiles = writeFiles(readable);
  const readableOutputs = runProgram(readableFiles);
  for (const [i, name] of Object.keys(readable).entries()) {
    const { output, error } = readableOutputs.get(readableFiles[i]);
    assert.ok(output, `the program reads ${name}: ${error}`);
    assertSamePng(await pagePipeline(readableFiles[i]), output, name);
  }
});

test('what the page refuses beyond the program: small-sample interlace, sizes past its limit', async () => {
  assert.throws(() => decodePng(new Uint8Array(readFileSync(path.join(pngFixtures(), 'grey2_interlaced.png')))), {
    message: 'interlaced PNG of 2-bit samples is not supported here (the lumnex program reads it)',
  });
  const gif = readFileSync(animationFixtures().find((f) => f.endsWith('gif_every_disposal.gif')));
  const huge = (patch) => {
    const copy = Buffer.from(gif);
    patch(copy);
    return new Uint8Array(copy);
  };
  const descriptor = gif.indexOf(0x2c, 13 + 3 * (2 << (gif[10] & 7)));
  const cases = [
    [huge((g) => g.writeUInt32LE(0xffffffff, 6)), /^too large: 65535x65535 would magnify to 262140x262140 pixels/],
    [huge((g) => g.writeUInt32LE(0xf000f000, descriptor + 5)), /^too large: frame 1 is 61440x61440, more than the 16777216 pixels/],
  ];
  for (const [bytes, message] of cases) await assert.rejects(magnifyFile(bytes, {}, lumnex), { name: 'Error', message });
  for (const header of ['P7\nWIDTH 1\n', 'P6 1 1 255\n', 'P5\n1 1 255\n'])
    await assert.rejects(magnifyFile(new TextEncoder().encode(header), {}, lumnex), {
      message: 'netpbm input is read by the lumnex program, not by this page',
    });
});
