// worker.js: the page's work, off the main thread so that the page never freezes: decode each
// file (a PNG, an animated PNG or a GIF), magnify it with the lumnex package, encode the result
// as a PNG (an animated one for an animation, as the lumnex program writes it).
//
// Messages in:  { type: 'job', id, token, name, bytes: ArrayBuffer, options: { edge, alpha, grid } }
// Messages out, in this order for a job (any of them may be an error instead, which ends it):
//   { id, token, stage: 'decoding' | 'magnifying' | 'magnifying frame N of M' | 'encoding' }
//   { id, token, source: { width, height, data } }      the decoded input (an animation's first
//                                                         frame), to show at once, before it
//                                                         is magnified
//   { id, token, result: { width, height, data } }      the 4x pixels (of that frame), to show
//   { id, token, frame: { width, height, data, delayNum, delayDen, number, count } }
//                                                         an animation's frames as composited,
//                                                         before each is magnified, while they
//                                                         hold PREVIEW_BYTES at most in all
//   { id, token, png: ArrayBuffer }                      the PNG file to offer for download
//   { id, token, error: 'one line' }
// Jobs run one at a time, in order. A job whose file has a newer job waiting (the options were
// changed meanwhile) is skipped, and an animation's stops between frames.
import * as lumnex from 'lumnex';

import { magnifyFile } from './pipeline.js';
import { PngError } from './png.js';

const newest = new Map(); // id -> the newest token asked for
// The source frames sent for an animation's preview, at most: a long or large animation is
// shown by its first frame alone.
const PREVIEW_BYTES = 64 << 20;
let queue = Promise.resolve();

async function run({ id, token, bytes, options }) {
  const say = (message, transfer = []) => self.postMessage({ id, token, ...message }, transfer);
  try {
    const file = await magnifyFile(new Uint8Array(bytes), options, lumnex, {
      stage: (stage) => say({ stage }),
      // The first image, shown as soon as it is decoded, and again once magnified.
      decoded: (image) => {
        const shown = image.data.slice();
        say({ source: { width: image.width, height: image.height, data: shown } }, [shown.buffer]);
      },
      shown: (image, result) => {
        const magnified = result.data.slice();
        say({ result: { width: result.width, height: result.height, data: magnified } }, [magnified.buffer]);
      },
      frame: (image, delayNum, delayDen, number, count) => {
        if (count < 2 || count * image.data.byteLength > PREVIEW_BYTES) return;
        const data = image.data.slice();
        say({ frame: { width: image.width, height: image.height, data, delayNum, delayDen, number, count } }, [data.buffer]);
      },
      superseded: () => newest.get(id) !== token,
    });
    if (file !== null) say({ png: file.buffer }, [file.buffer]);
  } catch (error) {
    const known = error instanceof PngError || error instanceof RangeError || error instanceof TypeError;
    say({ error: known ? error.message : `cannot magnify: ${error.message}` });
  }
}

// The module's start (fetch, compile, first use) while the page waits for its first file, so
// that the first file does not wait for it.
queue = queue.then(() => lumnex.magnify({ width: 1, height: 1, data: new Uint8Array(4) })).catch(() => {});

self.onmessage = ({ data: job }) => {
  if (job.type !== 'job') return;
  newest.set(job.id, job.token);
  queue = queue.then(() => (newest.get(job.id) === job.token ? run(job) : undefined));
};
