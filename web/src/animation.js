// animation.js: GIFs and animated PNGs read as the lumnex program reads them, one composited
// frame at a time, and the magnified frames written as an animated PNG.
//
// readAnimation(bytes, maxPixels) checks the file's structure first (so a broken file is refused before
// any work), then gives { width, height, frames, plays, transparent, defaultImage, frame() }:
// frame() draws the next frame onto the canvas as a viewer shows it (the previous frame's
// disposal first, then the frame) and returns { canvas, delayNum, delayDen }; the canvas is
// width x height RGBA, starts transparent black, and is the same array every time. The rules
// are the program's:
//   - APNG: dispose ops none, background and previous (previous on the first frame is
//     background), blend ops source and over (straight-alpha OVER, rounded as below); an IDAT
//     image that is not a frame is defaultImage, shown outside the animation.
//   - GIF: the canvas is the logical screen grown to hold the first frame, later frames are
//     clipped to it; the transparent index leaves the canvas as it is; disposal 2 clears to
//     transparent, 3 restores; delays in hundredths; the loop count n plays n + 1 times (0 for
//     ever, none once).
//   - transparent (the output needs alpha): the frames' pixels may be transparent, the first
//     frame does not cover the canvas, or a frame before the last clears what it showed.
// The LZW decoding is gifuct-js's, the PNG decoding png.js's; the blocks and chunks are walked here.
import { hasPngSignature } from 'fast-png';
import { lzw } from 'gifuct-js/lib/lzw.js';

import { chunk, decodePng, join, PngError } from './png.js';

export const isGif = (bytes) => bytes.length >= 6 && /^GIF8[79]a$/.test(String.fromCharCode(...bytes.subarray(0, 6)));

// The chunk types, up to the first image data, that make a PNG an animation.
export function isApng(bytes) {
  if (!hasPngSignature(bytes)) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 8; at + 8 <= bytes.length; at += 12 + view.getUint32(at)) {
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (type === 'acTL') return true;
    if (type === 'IDAT') return false;
  }
  return false;
}

// One pixel of straight-alpha OVER, src at s over dst at d: exact at the ends, and otherwise
// alpha = a + b(1 - a) and colour = (c_s a + c_d b (1 - a)) / alpha, rounded, in whole numbers.
function blendPixel(src, s, dst, d) {
  const a = src[s + 3];
  const b = dst[d + 3];
  if (a === 0) return;
  if (a === 255 || b === 0) {
    dst.set(src.subarray(s, s + 4), d);
    return;
  }
  const sourceWeight = 255 * a;
  const destWeight = b * (255 - a);
  const total = sourceWeight + destWeight;
  for (let c = 0; c < 3; c++)
    dst[d + c] = Math.floor((src[s + c] * sourceWeight + dst[d + c] * destWeight + Math.floor(total / 2)) / total);
  dst[d + 3] = Math.floor((total + 127) / 255);
}

// The canvas and the operations both formats need on rectangles { x, y, width, height } inside it.
class Canvas {
  constructor(width, height) {
    this.width = width;
    this.pixels = new Uint8Array(4 * width * height);
  }

  rows(rect, each) {
    for (let y = 0; y < rect.height; y++) each(4 * ((rect.y + y) * this.width + rect.x), y);
  }

  draw(rect, frame, over) {
    const rowBytes = 4 * rect.width;
    this.rows(rect, (at, y) => {
      if (!over) this.pixels.set(frame.subarray(y * rowBytes, (y + 1) * rowBytes), at);
      else for (let x = 0; x < rowBytes; x += 4) blendPixel(frame, y * rowBytes + x, this.pixels, at + x);
    });
  }

  clear(rect) {
    this.rows(rect, (at) => this.pixels.fill(0, at, at + 4 * rect.width));
  }

  save(rect) {
    const saved = new Uint8Array(4 * rect.width * rect.height);
    this.rows(rect, (at, y) => saved.set(this.pixels.subarray(at, at + 4 * rect.width), 4 * rect.width * y));
    return saved;
  }
}

const size = (width, height) => `${width}x${height}`;
const count = (n, thing) => `${n} ${thing}${n === 1 ? '' : 's'}`;
const sameRect = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// The disposal of the frame shown before, then the next frame: the steps both formats share.
function player(width, height, frames) {
  let canvas = null; // made for the first frame, once the caller has accepted the size
  let shown = null; // { rect, dispose: 'none' | 'background' | 'previous', saved }
  let next = 0;
  return () => {
    canvas ??= new Canvas(width, height);
    if (shown?.dispose === 'background') canvas.clear(shown.rect);
    else if (shown?.dispose === 'previous') canvas.draw(shown.rect, shown.saved, false);
    const frame = frames[next];
    let { dispose } = frame;
    if (next === 0 && dispose === 'previous') dispose = 'background'; // nothing before it to go back to
    shown = { rect: frame.rect, dispose, saved: dispose === 'previous' ? canvas.save(frame.rect) : null };
    frame.draw(canvas, next + 1);
    next++;
    return { canvas: canvas.pixels, delayNum: frame.delayNum, delayDen: frame.delayDen };
  };
}

// Whether a frame before the last leaves part of the canvas clear: its disposal clears, or it is
// the first and goes back to the clear canvas.
const exposes = (frames) =>
  frames.slice(0, -1).some((f, i) => f.dispose === 'background' || (i === 0 && f.dispose === 'previous'));

// ---- GIF

const truncatedGif = () => new PngError('truncated GIF file (the data ends early)');
const GIF_DISPOSALS = { 2: 'background', 3: 'previous' };

function readGif(bytes, maxPixels) {
  const need = (at, n) => {
    if (at + n > bytes.length) throw truncatedGif();
  };
  // Sub-blocks from at: { data (concatenated), first (the first sub-block), end }.
  const subBlocks = (at) => {
    const parts = [];
    for (;;) {
      need(at, 1);
      const n = bytes[at];
      if (n === 0) break;
      need(at + 1, n);
      parts.push(bytes.subarray(at + 1, at + 1 + n));
      at += 1 + n;
    }
    return { data: join(parts), first: parts[0], end: at + 1 };
  };
  const u16 = (at) => bytes[at] | (bytes[at + 1] << 8);
  // A colour table of the size its flags give, or null; the file must hold it whole.
  const table = (at, flags) => {
    if (!(flags & 0x80)) return null;
    const length = 3 * (2 << (flags & 7));
    need(at, length);
    return bytes.subarray(at, at + length);
  };

  need(0, 13);
  let width = u16(6);
  let height = u16(8);
  const globalTable = table(13, bytes[10]);
  let at = 13 + (globalTable?.length ?? 0);
  const images = [];
  let control = { dispose: 'none', transparent: -1, delay: 0 };
  let loops = -1;
  for (;;) {
    if (at === bytes.length) break; // the program takes a file without its trailer
    const type = bytes[at];
    if (type === 0x3b) break;
    if (type === 0x21) {
      need(at, 2);
      const label = bytes[at + 1];
      const blocks = subBlocks(at + 2);
      const block = blocks.first;
      if (label === 0xf9 && block?.length >= 4) {
        control = {
          dispose: GIF_DISPOSALS[(block[0] >> 2) & 7] ?? 'none',
          transparent: block[0] & 1 ? block[3] : -1,
          delay: block[1] | (block[2] << 8),
        };
      } else if (label === 0xff && block?.length === 11) {
        const id = String.fromCharCode(...block);
        const rest = subBlocks(at + 2 + 12);
        const sub = rest.first;
        if ((id === 'NETSCAPE2.0' || id === 'ANIMEXTS1.0') && sub?.length >= 3 && sub[0] === 1 && loops < 0)
          loops = sub[1] | (sub[2] << 8);
      }
      at = blocks.end;
    } else if (type === 0x2c) {
      need(at, 10);
      const rect = { x: u16(at + 1), y: u16(at + 3), width: u16(at + 5), height: u16(at + 7) };
      const flags = bytes[at + 9];
      const localTable = table(at + 10, flags);
      const colours = localTable ?? globalTable;
      at += 10 + (localTable?.length ?? 0);
      need(at, 1);
      const codeSize = bytes[at];
      const { data, end } = subBlocks(at + 1);
      const number = images.length + 1;
      // A frame may be larger than the screen (it is clipped), but it is decoded whole.
      if (rect.width * rect.height > maxPixels)
        throw new PngError(
          `too large: frame ${number} is ${size(rect.width, rect.height)}, more than the ${maxPixels} pixels this page decodes at once`,
        );
      if (colours === null) throw new PngError(`corrupt GIF file (frame ${number} has no colour table)`);
      if (images.length === 0) {
        width = Math.max(width, rect.x + rect.width);
        height = Math.max(height, rect.y + rect.height);
      }
      images.push({ rect, interlaced: (flags & 0x40) !== 0, colours, codeSize, data, control });
      control = { dispose: 'none', transparent: -1, delay: 0 };
      at = end;
    } else {
      throw new PngError('corrupt GIF file (a block of unknown type)');
    }
  }
  if (images.length === 0) throw new PngError('GIF file without frames');

  const clip = ({ x, y, width: w, height: h }) =>
    x >= width || y >= height
      ? { x: 0, y: 0, width: 0, height: 0 }
      : { x, y, width: Math.min(w, width - x), height: Math.min(h, height - y) };
  const frames = images.map((image) => ({
    rect: clip(image.rect),
    dispose: image.control.dispose,
    delayNum: image.control.delay,
    delayDen: 100,
    draw: (canvas, number) => drawGifImage(canvas, image, clip(image.rect), number),
  }));
  const first = images[0].rect;
  return {
    width,
    height,
    frames: frames.length,
    plays: loops < 0 ? 1 : loops === 0 ? 0 : loops + 1,
    transparent:
      images.some((i) => i.control.transparent >= 0) ||
      !sameRect(first, { x: 0, y: 0, width, height }) ||
      exposes(frames),
    defaultImage: null,
    frame: player(width, height, frames),
  };
}

function drawGifImage(canvas, { rect, interlaced, colours, codeSize, data, control }, visible, number) {
  if (rect.width === 0 || rect.height === 0) return;
  const pixels = lzw(codeSize, data, rect.width * rect.height);
  const count = colours.length / 3;
  // Row y of the frame is stored at position row(y) in the file.
  const order = [];
  if (interlaced)
    for (const [first, step] of [
      [0, 8],
      [4, 8],
      [2, 4],
      [1, 2],
    ])
      for (let y = first; y < rect.height; y += step) order.push(y);
  for (let stored = 0; stored < rect.height; stored++) {
    const y = interlaced ? order[stored] : stored;
    for (let x = 0; x < rect.width; x++) {
      const index = pixels[stored * rect.width + x];
      if (index === undefined) throw new PngError(`corrupt GIF file (bad LZW data in frame ${number})`);
      if (y >= visible.height || x >= visible.width || index === control.transparent) continue;
      if (index >= count)
        throw new PngError(
          `corrupt GIF file (colour index ${index} in frame ${number} is outside its colour table of ${count})`,
        );
      const at = 4 * ((rect.y + y) * canvas.width + rect.x + x);
      canvas.pixels.set(colours.subarray(3 * index, 3 * index + 3), at);
      canvas.pixels[at + 3] = 255;
    }
  }
}

// ---- APNG

const APNG_DISPOSALS = ['none', 'background', 'previous'];

function readApng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fail = (message) => new PngError(message);
  let ihdr = null;
  let declared = 0;
  let plays = 0;
  const decoding = []; // PLTE and tRNS, which every frame's image needs
  const idat = [];
  const controls = []; // { rect, delayNum, delayDen, dispose, blend, data: [] }
  let defaultIsFrame = false;
  let sequence = 0; // the next fcTL or fdAT chunk's sequence number
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') ihdr = data;
    else if (type === 'PLTE' || type === 'tRNS') decoding.push(bytes.subarray(at, at + 12 + length));
    else if (type === 'acTL') {
      if (declared > 0) throw fail('animated PNG with two acTL chunks');
      if (length !== 8) throw fail(`corrupt PNG file (acTL chunk of ${length} bytes, not 8)`);
      declared = view.getUint32(at + 8);
      plays = view.getUint32(at + 12);
      if (declared === 0 || declared > 0x7fffffff)
        throw fail(`animated PNG that declares ${count(declared, 'frame')} (acTL)`);
      if (plays > 0x7fffffff) throw fail(`animated PNG that declares ${count(plays, 'play')} (acTL)`);
    }
    if (type === 'fcTL' || type === 'fdAT') {
      if (type === 'fcTL' ? length !== 26 : length < 4)
        throw fail(`corrupt PNG file (${type} chunk of ${length} bytes)`);
      const number = view.getUint32(at + 8);
      if (number !== sequence)
        throw fail(`animated PNG with sequence number ${number} where ${sequence} was expected (${type} chunk)`);
      sequence++;
    }
    if (type === 'fcTL') {
      if (idat.length === 0 && controls.length > 0)
        throw fail('animated PNG with two fcTL chunks before the image data');
      const d = new DataView(data.buffer, data.byteOffset, data.byteLength);
      const rect = { width: d.getUint32(4), height: d.getUint32(8), x: d.getUint32(12), y: d.getUint32(16) };
      const number = `frame ${controls.length + 1}`;
      const canvasWidth = view.getUint32(16);
      const canvasHeight = view.getUint32(20);
      if (rect.width === 0 || rect.height === 0)
        throw fail(`animated PNG whose ${number} has no pixels (${size(rect.width, rect.height)})`);
      if (rect.x + rect.width > canvasWidth || rect.y + rect.height > canvasHeight)
        throw fail(
          `animated PNG whose ${number} (${size(rect.width, rect.height)} at ${rect.x},${rect.y}) lies outside the ${size(canvasWidth, canvasHeight)} canvas`,
        );
      if (data[24] > 2) throw fail(`animated PNG whose ${number} has the unknown dispose op ${data[24]}`);
      if (data[25] > 1) throw fail(`animated PNG whose ${number} has the unknown blend op ${data[25]}`);
      if (idat.length === 0 && controls.length === 0) defaultIsFrame = true;
      controls.push({
        rect,
        delayNum: d.getUint16(20),
        delayDen: d.getUint16(22),
        dispose: APNG_DISPOSALS[data[24]],
        over: data[25] === 1,
        data: [],
      });
    } else if (type === 'IDAT') {
      idat.push(data);
      if (defaultIsFrame && controls.length === 1) controls[0].data.push(data);
    } else if (type === 'fdAT') {
      if (controls.length > 0) controls.at(-1).data.push(data.subarray(4));
    } else if (type === 'IEND') break;
    at += 12 + length;
  }
  if (controls.length !== declared)
    throw fail(`animated PNG that declares ${count(declared, 'frame')} (acTL) but has ${controls.length}`);
  const empty = controls.findIndex((c) => c.data.length === 0);
  if (empty >= 0) throw fail(`animated PNG whose frame ${empty + 1} has no image data`);

  // A frame's image: a PNG of the frame's size with the file's own header, palette and data.
  const decodeImage = (width, height, data, what) => {
    const header = new Uint8Array(ihdr);
    const fields = new DataView(header.buffer);
    fields.setUint32(0, width);
    fields.setUint32(4, height);
    const png = join([
      bytes.subarray(0, 8),
      chunk('IHDR', header),
      ...decoding,
      ...data.map((d) => chunk('IDAT', d)),
      chunk('IEND', new Uint8Array(0)),
    ]);
    try {
      return decodePng(png);
    } catch (error) {
      throw error instanceof PngError ? new PngError(`${what}: ${error.message}`) : error;
    }
  };
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  const frames = controls.map((control) => ({
    ...control,
    draw: (canvas, number) =>
      canvas.draw(
        control.rect,
        decodeImage(control.rect.width, control.rect.height, control.data, `frame ${number}`).data,
        control.over,
      ),
  }));
  // Whether the file's colour type or a tRNS chunk allows transparent pixels.
  const colourType = ihdr[9];
  const transparentType =
    colourType === 4 || colourType === 6 || decoding.some((c) => String.fromCharCode(...c.subarray(4, 8)) === 'tRNS');
  return {
    width,
    height,
    frames: frames.length,
    plays,
    transparent: transparentType || !sameRect(controls[0].rect, { x: 0, y: 0, width, height }) || exposes(frames),
    defaultImage: defaultIsFrame ? null : () => decodeImage(width, height, idat, 'the default image').data,
    frame: player(width, height, frames),
  };
}

// bytes: a GIF, or a PNG that isApng says is animated and whose chunks png.js has checked;
// maxPixels bounds a GIF frame's size (an APNG's frames lie inside its canvas).
export const readAnimation = (bytes, maxPixels) => (isGif(bytes) ? readGif(bytes, maxPixels) : readApng(bytes));

// ---- APNG output

// The smallest rectangle holding every pixel where two RGBA images of width x height differ, or
// null when they are the same.
function changedRect(before, after, width, height) {
  const a = new Uint32Array(before.buffer, before.byteOffset, width * height);
  const b = new Uint32Array(after.buffer, after.byteOffset, width * height);
  const sameRow = (y) => {
    for (let i = y * width; i < (y + 1) * width; i++) if (a[i] !== b[i]) return false;
    return true;
  };
  let top = 0;
  while (top < height && sameRow(top)) top++;
  if (top === height) return null;
  let bottom = height;
  while (sameRow(bottom - 1)) bottom--;
  let left = width;
  let right = 0;
  for (let y = top; y < bottom; y++) {
    const row = y * width;
    let x = 0;
    while (x < left && a[row + x] === b[row + x]) x++;
    left = Math.min(left, x);
    let end = width;
    while (end > right && a[row + end - 1] === b[row + end - 1]) end--;
    right = Math.max(right, end);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function crop(rgba, width, rect) {
  const out = new Uint8Array(4 * rect.width * rect.height);
  for (let y = 0; y < rect.height; y++) {
    const from = 4 * ((rect.y + y) * width + rect.x);
    out.set(rgba.subarray(from, from + 4 * rect.width), 4 * rect.width * y);
  }
  return out;
}

// The animated PNG of the magnified frames, written as they come so that only their compressed
// data is kept. The first frame is stored whole; each later one only in the rectangle where it
// differs from the frame before (dispose none, blend source), so that every frame decodes to
// exactly its magnified canvas and a sprite moving over a still background costs little.
// encode(width, height, rgba) is the page's PNG encoder (it resolves to the file's bytes): its
// IHDR and image data become the file's. A default image (RGBA) goes first, outside the
// animation. Each call is awaited before the next.
export class ApngWriter {
  constructor({ width, height, frames, plays }, encode) {
    Object.assign(this, { width, height, count: frames, plays, encode });
    this.parts = [];
    this.sequence = 0;
    this.previous = null; // the last frame's pixels
  }

  // The IHDR and IDAT data of the PNG that encode makes.
  async image(width, height, rgba) {
    const png = await this.encode(width, height, rgba);
    const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
    const found = { ihdr: null, data: [] };
    for (let at = 8; at < png.length; at += 12 + view.getUint32(at)) {
      const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
      const body = png.subarray(at + 8, at + 8 + view.getUint32(at));
      if (type === 'IHDR') found.ihdr = body;
      if (type === 'IDAT') found.data.push(body.slice());
    }
    return found;
  }

  begin(ihdr) {
    this.parts.push(
      new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
      chunk('IHDR', ihdr),
      chunk('acTL', be32(this.count, this.plays)),
    );
  }

  async defaultImage(rgba) {
    const { ihdr, data } = await this.image(this.width, this.height, rgba);
    this.begin(ihdr);
    this.parts.push(...data.map((d) => chunk('IDAT', d)));
  }

  async frame(rgba, delayNum, delayDen) {
    const whole = { x: 0, y: 0, width: this.width, height: this.height };
    // A frame that changes nothing still needs a rectangle: one pixel.
    const rect =
      this.previous === null
        ? whole
        : (changedRect(this.previous, rgba, this.width, this.height) ?? { ...whole, width: 1, height: 1 });
    this.previous = rgba;
    const pixels = rect === whole ? rgba : crop(rgba, this.width, rect);
    const { ihdr, data } = await this.image(rect.width, rect.height, pixels);
    const first = this.parts.length === 0;
    if (first) this.begin(ihdr);
    const timing = new Uint8Array([delayNum >> 8, delayNum & 255, delayDen >> 8, delayDen & 255, 0, 0]);
    this.parts.push(chunk('fcTL', join([be32(this.sequence++, rect.width, rect.height, rect.x, rect.y), timing])));
    if (first) this.parts.push(...data.map((d) => chunk('IDAT', d)));
    else for (const d of data) this.parts.push(chunk('fdAT', join([be32(this.sequence++), d])));
  }

  finish() {
    this.parts.push(chunk('IEND', new Uint8Array(0)));
    return join(this.parts);
  }
}

function be32(...values) {
  const out = new Uint8Array(4 * values.length);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setUint32(4 * i, v));
  return out;
}
