// pipeline.js: one file through the page, as `lumnex in out.png` does it: decoded (a PNG, an
// animated PNG or a GIF), magnified frame by frame, encoded as a PNG (an animated one for an
// animation; a GIF of one frame as a still).
//
// magnifyFile(bytes, options, lumnex, events), lumnex being the package's module (the page's
// bundle or the tests' import), resolves to the output file's bytes, an array
// over a buffer of exactly its length, or to null when events.superseded() turned true meanwhile
// (checked between frames). events.stage(text) tells what it is doing, events.decoded(image)
// gets the first image as soon as it is decoded, events.shown(image, result) that image and its
// magnified pixels, events.frame(image, delayNum,
// delayDen, number, count) each frame of an animation as composited, before it is magnified
// (the page plays them on the GPU), events.compress is the PNG encoder's band compressor
// (encodePng's; the worker's pool). Faults in the file reject with a
// PngError whose message is the program's for the same fault; bad options with magnify's
// TypeError or RangeError.
import { ApngWriter, isApng, isGif, readAnimation } from './animation.js';
import { checkChunks, decodePng, encodePng, PngError } from './png.js';

// An image too large is refused from its size alone, before it is decoded.
function checkSize(width, height, scale, limit) {
  if (scale * scale * width * height > limit)
    throw new PngError(
      `too large: ${width}x${height} would magnify to ${scale * width}x${scale * height} pixels, ` +
        `more than the ${limit} this page makes`,
    );
}

// The size in a PNG's IHDR, where a PNG has it.
const isWebp = (bytes) =>
  bytes.length >= 12 &&
  String.fromCharCode(...bytes.subarray(0, 4)) === 'RIFF' &&
  String.fromCharCode(...bytes.subarray(8, 12)) === 'WEBP';

// PAM, PPM or PGM: the magic number and the whitespace after it, as the program sniffs them.
const isNetpbm = (bytes) =>
  bytes.length >= 3 &&
  bytes[0] === 0x50 && // P
  (bytes[1] === 0x37 // 7: PAM
    ? bytes[2] === 0x0a
    : (bytes[1] === 0x35 || bytes[1] === 0x36) && [0x20, 0x09, 0x0a, 0x0d].includes(bytes[2]));

function checkPngSize(bytes, scale, limit) {
  if (bytes.length < 24 || bytes[12] !== 0x49) return; // 'I' of IHDR
  const view = new DataView(bytes.buffer, bytes.byteOffset, 24);
  checkSize(view.getUint32(16), view.getUint32(20), scale, limit);
}

// The encoder's array may be a view of a larger, zero-filled buffer: only its bytes are the file.
const exact = (file) => (file.byteOffset === 0 && file.byteLength === file.buffer.byteLength ? file : file.slice());

export async function magnifyFile(
  bytes,
  options,
  { magnify, MAX_OUTPUT_PIXELS },
  { stage = () => {}, decoded = () => {}, shown = () => {}, frame = () => {}, superseded = () => false, compress } = {},
) {
  stage('decoding');
  // magnify checks the factor itself; a size check before it needs only a number.
  const scale = typeof options?.scale === 'number' && options.scale > 0 ? options.scale : 4;
  checkPngSize(bytes, scale, MAX_OUTPUT_PIXELS);
  if (isWebp(bytes)) throw new PngError('WebP input is read by the lumnex program, not by this page');
  if (isNetpbm(bytes)) throw new PngError('netpbm input is read by the lumnex program, not by this page');
  if (!isGif(bytes) && !isApng(bytes)) {
    const png = decodePng(bytes);
    decoded(png);
    stage('magnifying');
    const result = await magnify(png, options);
    shown(png, result);
    if (superseded()) return null;
    stage('encoding');
    return exact(await encodePng({ ...result, transparent: png.transparent }, compress));
  }

  const animation = readAnimation(isGif(bytes) ? bytes : checkChunks(bytes).bytes, MAX_OUTPUT_PIXELS / (scale * scale));
  const { width, height, frames, transparent } = animation;
  checkSize(width, height, scale, MAX_OUTPUT_PIXELS);
  const encode = (w, h, data) => encodePng({ width: w, height: h, data, transparent }, compress);
  const magnifyImage = async (data, first) => {
    const image = { width, height, data };
    if (first) decoded(image);
    const result = await magnify(image, options);
    if (first) shown(image, result);
    return result.data;
  };
  if (frames === 1 && isGif(bytes)) {
    stage('magnifying');
    const data = await magnifyImage(animation.frame().canvas, true);
    return superseded() ? null : exact(await encode(scale * width, scale * height, data));
  }
  const writer = new ApngWriter({ ...animation, width: scale * width, height: scale * height }, encode);
  if (animation.defaultImage !== null) await writer.defaultImage(await magnifyImage(animation.defaultImage(), true));
  for (let n = 1; n <= frames; n++) {
    if (superseded()) return null;
    stage(`magnifying frame ${n} of ${frames}`);
    const { canvas, delayNum, delayDen } = animation.frame();
    frame({ width, height, data: canvas }, delayNum, delayDen, n, frames);
    await writer.frame(await magnifyImage(canvas, n === 1 && animation.defaultImage === null), delayNum, delayDen);
  }
  return writer.finish();
}
