// worker.js: the page's work, off the main thread so that the page never freezes: decode each
// PNG, magnify it with the lumnex package, encode the result as a PNG.
//
// Messages in:  { type: 'job', id, token, name, bytes: ArrayBuffer, options: { edge, alpha, grid } }
// Messages out, in this order for a job (any of them may be an error instead, which ends it):
//   { id, token, stage: 'decoding' | 'magnifying' | 'encoding' }
//   { id, token, source: { width, height, data } }      the decoded input, to show at once
//   { id, token, result: { width, height, data } }      the 4x pixels, to show
//   { id, token, png: ArrayBuffer }                      the PNG file to offer for download
//   { id, token, error: 'one line' }
// Jobs run one at a time, in order. A job whose file has a newer job waiting (the options were
// changed meanwhile) is skipped.
import { magnify, MAX_OUTPUT_PIXELS } from 'lumnex';

import { decodePng, encodePng, PngError } from './png.js';

const newest = new Map(); // id -> the newest token asked for
let queue = Promise.resolve();

// The image's size from its header, so that an image too large is refused before it is decoded.
function checkSize(bytes) {
  if (bytes.length < 24) return;
  const view = new DataView(bytes.buffer, bytes.byteOffset, 24);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (16 * width * height > MAX_OUTPUT_PIXELS)
    throw new PngError(
      `too large: ${width}x${height} would magnify to ${4 * width}x${4 * height} pixels, ` +
        `more than the ${MAX_OUTPUT_PIXELS} this page makes`,
    );
}

async function run({ id, token, bytes, options }) {
  const say = (message, transfer = []) => self.postMessage({ id, token, ...message }, transfer);
  try {
    const input = new Uint8Array(bytes);
    say({ stage: 'decoding' });
    if (input[12] === 0x49) checkSize(input); // 'I' of IHDR where a PNG has it
    const png = decodePng(input);
    const shown = png.data.slice();
    say({ source: { width: png.width, height: png.height, data: shown } }, [shown.buffer]);
    say({ stage: 'magnifying' });
    const result = await magnify(png, options);
    // A copy for the page; the worker keeps its own for the encoder.
    const magnified = result.data.slice();
    say({ result: { width: result.width, height: result.height, data: magnified } }, [magnified.buffer]);
    if (newest.get(id) !== token) return;
    say({ stage: 'encoding' });
    const file = await encodePng({ ...result, transparent: png.transparent });
    say({ png: file.buffer }, [file.buffer]);
  } catch (error) {
    const known = error instanceof PngError || error instanceof RangeError || error instanceof TypeError;
    say({ error: known ? error.message : `cannot magnify: ${error.message}` });
  }
}

// The module's start (fetch, compile, first use) while the page waits for its first file, so
// that the first file does not wait for it.
queue = queue.then(() => magnify({ width: 1, height: 1, data: new Uint8Array(4) })).catch(() => {});

self.onmessage = ({ data: job }) => {
  if (job.type !== 'job') return;
  newest.set(job.id, job.token);
  queue = queue.then(() => (newest.get(job.id) === job.token ? run(job) : undefined));
};
