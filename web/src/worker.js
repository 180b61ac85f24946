// worker.js: the page's work, off the main thread so that the page never freezes: decode each
// file (a PNG, an animated PNG or a GIF), magnify it with the lumnex package, encode the result
// as a PNG (an animated one for an animation, as the lumnex program writes it), its bands
// compressed at once by a pool of band_worker.js.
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

// The bands of each PNG are compressed at once, each by the next free worker of a pool started
// with this one. Without nested workers (an older browser), the encoder makes the bands here.
const compress = (() => {
  if (typeof Worker !== 'function') return undefined;
  // Up to 8: the 16 bands of a 512x512 sheet magnified in two rounds, few workers to warm.
  const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 8));
  const idle = [];
  const waiting = []; // bands no worker has taken yet: { band, resolve, reject }
  const send = (worker, job) => {
    worker.job = job;
    worker.postMessage({ band: job.band }, [job.band.rows.buffer]);
  };
  const done = (worker) => {
    worker.job = null;
    if (waiting.length > 0) send(worker, waiting.shift());
    else idle.push(worker);
  };
  for (let k = 0; k < count; k++) {
    const worker = new Worker(new URL('./band_worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data: { piece } }) => {
      worker.job.resolve(piece);
      done(worker);
    };
    // A band the worker could not make (out of memory, say) fails its file, not the page.
    worker.onerror = (event) => {
      event.preventDefault();
      worker.job?.reject(new Error(event.message || 'a band could not be compressed'));
      done(worker);
    };
    idle.push(worker);
  }
  // The first bands a worker compresses run its code cold, several times slower than once the
  // engine has optimised it: two full bands of made-up rows (1 MiB each) a worker while the page
  // waits for its first file.
  const rows = Uint8Array.from({ length: 4 * 2048 * 128 }, (_, i) => ((i >> 5) * 29 + (i >> 14) * 71) & 0xf0);
  for (let k = 0; k < 2 * count; k++)
    waiting.push({ band: { rows: rows.slice(), width: 2048, channels: 3, last: k % 2 === 1 }, resolve() {}, reject() {} });
  for (const worker of idle.splice(0)) done(worker);
  return (band) =>
    new Promise((resolve, reject) => {
      // A copy of the band's rows alone, made at once: a view would carry its whole buffer with
      // it, and the caller's pixels are its own again when this returns.
      const job = { band: { ...band, rows: band.rows.slice() }, resolve, reject };
      if (idle.length > 0) send(idle.pop(), job);
      else waiting.push(job);
    });
})();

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
      compress,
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
