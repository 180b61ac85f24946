// png_bands.js: a PNG's image data made band by band, as the lumnex program makes it, so that the
// bands can be compressed at once on several workers (band_worker.js) and joined in order.
//
// The image data is one zlib stream of filtered rows. Each band of rows is filtered on its own
// (its first row with Sub, which needs nothing from the band before, the others with Up) and
// raw-deflated on its own by pako (zlib in JavaScript) at the program's default level; every
// band but the last ends with a sync flush, which closes its data on a byte boundary, and the last ends the stream, so the pieces
// concatenated decode as one. joinBands puts the zlib header before them and the Adler-32 of the
// whole, combined from the bands' own, after them. The bytes depend on the rows and the band
// layout alone, whichever worker compresses which band.
import { Deflate, Z_FINISH, Z_SYNC_FLUSH } from 'pako';

// zlib's level 2, as the program's default: pako takes two thirds of the time fflate takes at its
// fastest levels on magnified pixel art, for files about a quarter larger (docs/performance.md).
const LEVEL = 2;
// About 1 MiB of RGBA rows a band, as the program's bands: enough bands for the workers of a
// large image, few enough that the sync flushes and the windows that start empty cost little.
const BAND_BYTES = 1 << 20;

// The rows of each band of an image width pixels wide and height rows high: [first, end) pairs.
export function bandRows(width, height) {
  const rows = Math.max(1, Math.floor(BAND_BYTES / (4 * width)));
  const bands = [];
  for (let first = 0; first < height; first += rows) bands.push([first, Math.min(height, first + rows)]);
  return bands;
}

const ADLER_BASE = 65521;

// Adler-32 of bytes, continuing from adler; sums reduced every 5552 bytes, the most that cannot
// overflow 2^32 between reductions.
function adler32(bytes, adler = 1) {
  let s1 = adler & 0xffff;
  let s2 = adler >>> 16;
  for (let at = 0; at < bytes.length; ) {
    const end = Math.min(bytes.length, at + 5552);
    for (; at < end; at++) {
      s1 += bytes[at];
      s2 += s1;
    }
    s1 %= ADLER_BASE;
    s2 %= ADLER_BASE;
  }
  return ((s2 << 16) | s1) >>> 0;
}

// The Adler-32 of a sequence whose first part has first and whose second part, size bytes long,
// has second (zlib's adler32_combine: the second part's sums shifted by the first part's).
function combineAdler(first, second, size) {
  const n = size % ADLER_BASE;
  const s1 = ((first & 0xffff) + (second & 0xffff) + ADLER_BASE - 1) % ADLER_BASE;
  const s2 = ((first >>> 16) + (second >>> 16) + n * ((first & 0xffff) + ADLER_BASE - 1)) % ADLER_BASE;
  return ((s2 << 16) | s1) >>> 0;
}

// One band: count rows of 4 * width RGBA bytes (rows), written with channels 3 (RGB) or 4 (RGBA)
// samples a pixel, filtered and compressed. last ends the stream. Returns { bytes, adler, size }:
// the raw deflate data, and the Adler-32 and number of the filtered bytes.
export function compressBand({ rows, width, channels, last }) {
  const stride = 4 * width;
  const count = rows.length / stride;
  const filtered = new Uint8Array((width * channels + 1) * count);
  let o = 0;
  filtered[o++] = 1; // Sub: each byte minus the one a pixel to its left
  for (let x = 0; x < width; x++)
    for (let c = 0; c < channels; c++, o++) filtered[o] = rows[4 * x + c] - (x > 0 ? rows[4 * x + c - 4] : 0);
  // Up: each byte minus the one above; a Uint8Array keeps the difference modulo 256.
  for (let row = stride; row < stride * count; row += stride) {
    filtered[o++] = 2;
    if (channels === 4) {
      for (let i = row; i < row + stride; i++, o++) filtered[o] = rows[i] - rows[i - stride];
    } else {
      for (let p = row; p < row + stride; p += 4, o += 3) {
        filtered[o] = rows[p] - rows[p - stride];
        filtered[o + 1] = rows[p + 1] - rows[p + 1 - stride];
        filtered[o + 2] = rows[p + 2] - rows[p + 2 - stride];
      }
    }
  }
  const deflate = new Deflate({ level: LEVEL, raw: true, chunkSize: 1 << 16 });
  // A sync flush ends the data on a byte boundary: the next band's data follows it.
  if (!deflate.push(filtered, last ? Z_FINISH : Z_SYNC_FLUSH)) throw new Error(`deflate: ${deflate.msg}`);
  // Once the stream is finished, pako has joined its pieces into result.
  const bytes = last ? deflate.result : join(deflate.chunks);
  return { bytes, adler: adler32(filtered), size: filtered.length };
}

// The image data: the zlib header, the bands' data in order, the Adler-32 of the whole.
export function joinBands(bands) {
  // Method 8 with a 2^15 window and the "fast" level hint, as zlib writes it for levels 2 to 5.
  const header = new Uint8Array([0x78, 0x5e]);
  const adler = bands.reduce((sum, band) => combineAdler(sum, band.adler, band.size), 1);
  const trailer = new Uint8Array([adler >>> 24, (adler >>> 16) & 255, (adler >>> 8) & 255, adler & 255]);
  return join([header, ...bands.map((band) => band.bytes), trailer]);
}

// The byte arrays one after another, in a new array.
export function join(parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((offset, part) => (out.set(part, offset), offset + part.length), 0);
  return out;
}
