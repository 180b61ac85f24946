// png.js: PNG files to 8-bit RGBA pixels and back, by the lumnex program's rules, so that the
// page gives the same pixels as `lumnex in.png out.png`:
//   - palette, grey, grey+alpha, RGB and RGBA of any depth become 8-bit RGBA: samples of 1, 2
//     and 4 bits are scaled to 8 (so 1 becomes 255), 16-bit samples keep their high byte, a
//     tRNS chunk makes its colour (or its palette entries' alphas) transparent;
//   - the output is RGBA when the input declares transparency (an alpha channel or a tRNS
//     chunk), and RGB otherwise;
//   - the chunks are checked first (checkChunks), and a broken file gets the program's message
//     for the same fault;
//   - decodePng refuses an animated PNG rather than cut it down to its first frame (animation.js
//     reads those, its frames through decodePng).
// One difference: an interlaced PNG with samples of 1, 2 or 4 bits is refused (see decodePng).
// The decoding is fast-png's, never a canvas: a canvas keeps its pixels premultiplied by alpha
// and would change the colours of semi-transparent pixels. The encoding is the program's: bands
// of rows filtered and compressed apart, at a fast level, and joined (png_bands.js).
import { decode, hasPngSignature } from 'fast-png';
import { Unzlib } from 'fflate';

import { bandRows, compressBand, join, joinBands } from './png_bands.js';

export { join };

export class PngError extends Error {}

// PNG's chunk checksum (CRC-32, the zlib polynomial).
const crcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
  return n;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}


// A chunk of this type and data: length, type, data and CRC.
export function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

const corrupt = (detail) => new PngError(`corrupt PNG file (${detail})`);
const KNOWN_CRITICAL = ['IHDR', 'PLTE', 'IDAT', 'IEND'];
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// The bytes of filtered rows that a complete image's data inflates to, from IHDR's fields.
function imageDataSize(ihdr) {
  const width = ihdr.getUint32(0);
  const height = ihdr.getUint32(4);
  const bits = ihdr.getUint8(8) * (CHANNELS[ihdr.getUint8(9)] ?? 4);
  const rows = (w, h) => (w > 0 && h > 0 ? h * (1 + Math.ceil((w * bits) / 8)) : 0);
  if (ihdr.getUint8(12) !== 1) return rows(width, height);
  // Adam7: each pass's first column and row, and its steps.
  const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
  return passes.reduce(
    (sum, [x, y, dx, dy]) => sum + rows(Math.ceil((width - x) / dx), Math.ceil((height - y) / dy)),
    0,
  );
}

// The image data inflated as far as it goes: { size } in bytes, and the inflater's fault if any.
function inflateAll(parts) {
  let size = 0;
  try {
    const inflater = new Unzlib((chunk) => (size += chunk.length));
    for (const part of parts) inflater.push(part, false);
  } catch (error) {
    return { size, fault: error.message };
  }
  return { size };
}

const imageComplete = (ihdr, parts) => inflateAll(parts).size >= imageDataSize(ihdr);

// The file's chunks checked as the lumnex program (libpng) checks them, faults named in its
// words: a chunk cut short, a length past 2^31 - 1, a critical chunk with a wrong CRC or of an
// unknown type, IEND before any image data. An ancillary chunk with a wrong CRC is dropped, as
// libpng drops it. Returns { bytes: the file as the decoder should read it, animated (an acTL
// before the image data), ihdr (a DataView of IHDR's fields, or null), imageData (the IDAT
// chunks' data) }.
export function checkChunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const kept = [bytes.subarray(0, 8)];
  const imageData = [];
  let ihdr = null;
  let animated = false;
  let dropped = false;
  for (let at = 8; ; ) {
    if (at + 8 > bytes.length) {
      // Ended between chunks (libpng reads a chunk's length and type at once): after the whole
      // image this is a missing IEND, otherwise a file cut short.
      const complete = ihdr !== null && imageData.length > 0 && imageComplete(ihdr, imageData);
      throw new PngError(
        complete
          ? 'truncated PNG file (it ends without IEND, after the complete image data)'
          : 'truncated PNG file (the data ends early)',
      );
    }
    const length = view.getUint32(at);
    if (length > 0x7fffffff) throw corrupt('PNG unsigned integer out of range');
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const end = at + 12 + length;
    if (end > bytes.length) throw new PngError('truncated PNG file (the data ends early)');
    const data = bytes.subarray(at + 8, at + 8 + length);
    const critical = (type.charCodeAt(0) & 0x20) === 0;
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length)) {
      if (critical) throw corrupt(`${type}: CRC error`);
      dropped = true;
      at = end;
      continue;
    }
    if (critical && !KNOWN_CRITICAL.includes(type)) throw corrupt(`${type}: unknown critical chunk`);
    if (type === 'IHDR' && length === 13) {
      ihdr = new DataView(bytes.buffer, bytes.byteOffset + at + 8, 13);
      const width = ihdr.getUint32(0);
      const height = ihdr.getUint32(4);
      if (width === 0 || height === 0) {
        const zero = width === 0 && height === 0 ? 'width and height' : width === 0 ? 'width' : 'height';
        throw new PngError(`image has zero ${zero} (IHDR gives ${width}x${height})`);
      }
    }
    if (type === 'acTL' && imageData.length === 0) animated = true;
    if (type === 'IDAT') imageData.push(data);
    if (type === 'IEND' && imageData.length === 0) throw corrupt('IEND: out of place');
    kept.push(bytes.subarray(at, end));
    if (type === 'IEND') break;
    at = end;
  }
  return { bytes: dropped ? join(kept) : bytes, animated, ihdr, imageData };
}

// Why the image data could not be decoded, in the program's words (libpng's and zlib's) where
// the inflater tells the same fault; otherwise the decoder's own words.
function imageDataFault({ ihdr, imageData }, error) {
  if (ihdr !== null) {
    const { size, fault } = inflateAll(imageData);
    if (fault === undefined && size < imageDataSize(ihdr)) return corrupt('Not enough image data');
    if (fault !== undefined) return corrupt(`IDAT: ${fault}`);
  }
  return corrupt(error.cause?.message ?? error.message);
}

// Sample i of a row of samples packed depth bits each (depth 1, 2, 4 or 8), big end first.
const packedSample = (row, i, depth) => {
  if (depth === 8) return row[i];
  const perByte = 8 / depth;
  return (row[Math.floor(i / perByte)] >> (8 - depth * (1 + (i % perByte)))) & ((1 << depth) - 1);
};

// Decodes a PNG file into { width, height, data: 8-bit RGBA, transparent }, or throws a PngError
// whose message says what is wrong with the file.
export function decodePng(bytes) {
  if (bytes.length === 0) throw new PngError('empty file');
  // The program's words for a file of no format it reads (pipeline.js reads GIFs; WebP and netpbm
  // are refused there).
  if (!hasPngSignature(bytes)) throw new PngError('not a PNG, WebP, GIF or netpbm file');
  const checked = checkChunks(bytes);
  if (checked.animated)
    throw new PngError('animated PNG (acTL chunk) is not supported: only its first frame would be kept');
  // fast-png 8 misreads Adam7 rows of samples narrower than a byte; rather than wrong pixels,
  // such files (rare: the program reads them) get a message.
  const depth = bytes[24];
  if (bytes[28] === 1 && depth < 8)
    throw new PngError(`interlaced PNG of ${depth}-bit samples is not supported here (the lumnex program reads it)`);
  let png;
  try {
    png = decode(checked.bytes); // every CRC is checked above
  } catch (error) {
    throw imageDataFault(checked, error);
  }
  const { width, height, channels, palette, transparency } = png;
  const samples = png.data;
  const rgba = new Uint8Array(4 * width * height);

  if (palette) {
    const rowBytes = Math.ceil((width * depth) / 8);
    for (let y = 0; y < height; y++) {
      const row = samples.subarray(y * rowBytes, (y + 1) * rowBytes);
      for (let x = 0; x < width; x++) {
        const index = packedSample(row, x, depth);
        if (index >= palette.length)
          throw new PngError(
            `corrupt PNG file (palette index ${index} outside the palette of ${palette.length} colours)`,
          );
        const [r, g, b, a = 255] = palette[index];
        rgba.set([r, g, b, a], 4 * (y * width + x));
      }
    }
    return { width, height, data: rgba, transparent: transparency !== undefined || palette[0].length === 4 };
  }

  // Grey and RGB: a tRNS colour, compared at the file's own depth, marks the transparent pixels.
  const key = channels === 1 || channels === 3 ? transparency : undefined;
  const to8 = depth === 16 ? (v) => v >> 8 : (v) => (v * 255) / ((1 << depth) - 1);
  const rowSamples = width * channels;
  const rowBytes = depth < 8 ? Math.ceil((rowSamples * depth) / 8) : rowSamples;
  const pixel = new Array(channels);
  for (let y = 0; y < height; y++) {
    const row = samples.subarray(y * rowBytes, (y + 1) * rowBytes);
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < channels; c++)
        pixel[c] = depth < 8 ? packedSample(row, x * channels + c, depth) : row[x * channels + c];
      let alpha = 255;
      if (channels === 2 || channels === 4) alpha = to8(pixel[channels - 1]);
      else if (key !== undefined && pixel.every((v, c) => v === key[c])) alpha = 0;
      const o = 4 * (y * width + x);
      if (channels <= 2) rgba.fill(to8(pixel[0]), o, o + 3);
      else for (let c = 0; c < 3; c++) rgba[o + c] = to8(pixel[c]);
      rgba[o + 3] = alpha;
    }
  }
  return { width, height, data: rgba, transparent: channels === 2 || channels === 4 || key !== undefined };
}

// Encodes 8-bit RGBA pixels as a PNG: RGBA when transparent, else RGB (every alpha is 255 then).
// The image data is made band by band (png_bands.js); compress(band) makes one band's piece,
// compressBand's result for compressBand's argument, or a promise of it: the page hands the
// bands to its workers, and without them each is made here in turn. Every band is handed to
// compress before this first waits. Resolves to the file's bytes.
export async function encodePng({ width, height, data, transparent }, compress = compressBand) {
  const channels = transparent ? 4 : 3;
  const stride = 4 * width;
  const bands = bandRows(width, height);
  const pieces = await Promise.all(
    bands.map(([first, end], n) =>
      compress({ rows: data.subarray(first * stride, end * stride), width, channels, last: n === bands.length - 1 }),
    ),
  );
  const idat = joinBands(pieces);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8; // bits a sample
  header[9] = transparent ? 6 : 2; // RGBA or RGB
  const parts = [
    new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', idat),
    chunk('IEND', new Uint8Array(0)),
  ];
  return join(parts);
}
