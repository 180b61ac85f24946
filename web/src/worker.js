// worker.js: the page's work, off the main thread so that the page never freezes: decode each
// file (a PNG, an animated PNG or a GIF), magnify it with the lumnex package, encode the result
// as a PNG (an animated one for an animation, as the lumnex program writes it), its bands made
// at once by a pool of band_worker.js (a still image's magnified there too).
//
// Messages in:  { type: 'job', id, token, name, file: File, options: { edge, alpha, grid, scale } }
// Messages out, in this order for a job (any of them may be an error instead, which ends it):
//   { id, token, stage: 'decoding' | 'magnifying' | 'magnifying frame N of M' | 'encoding' }
//   { id, token, source: { width, height, data } }      the decoded input (an animation's first
//                                                         frame), to show at once, before it
//                                                         is magnified
//   { id, token, result: { width, height, data } }      the 4x pixels (of that frame), to show,
//     or { width, height, bands: [{ y, data }] }         or those of each band, from row y
//   { id, token, frame: { width, height, data, delayNum, delayDen, number, count } }
//                                                         an animation's frames as composited,
//                                                         before each is magnified, while they
//                                                         hold PREVIEW_BYTES at most in all
//   { id, token, png: ArrayBuffer, times }               the PNG file to offer for download, and
//                                                         when the file was read, the first image
//                                                         decoded and magnified, and the file
//                                                         made: { read, decoded, magnified,
//                                                         encoded }, performance.timeOrigin +
//                                                         performance.now() in ms
//   { id, token, error: 'one line' }
// Jobs run one at a time, in order. A job whose file has a newer job waiting (the options were
// changed meanwhile) is skipped, and an animation's stops between frames.
import * as lumnex from 'lumnex';
import { deflate } from 'pako';

import { magnifyFile } from './pipeline.js';
import { chunk, decodePng, join, PngError } from './png.js';
import { bandRows } from './png_bands.js';

const newest = new Map(); // id -> the newest token asked for
// The source frames sent for an animation's preview, at most: a long or large animation is
// shown by its first frame alone.
const PREVIEW_BYTES = 64 << 20;
let queue = Promise.resolve();

// The band workers: each band of a PNG's image data is made by the next free one, all at once.
// A still image's bands are magnified there too, each from the whole source (sent to a worker
// once an image); an animation's frames are magnified here and only their bands' compression
// is handed over. Without nested workers (an older browser), everything is done here.
const pool = (() => {
  if (typeof Worker !== 'function') return undefined;
  // Up to 8: the 16 bands of a 512x512 sheet in two rounds, few workers to warm.
  const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 8));
  const workers = [];
  const idle = [];
  const waiting = []; // jobs no worker has taken yet: { message, transfer, image, resolve, reject }
  const send = (worker, job) => {
    worker.job = job;
    if (job.image !== undefined && worker.image !== job.image) {
      // A copy of the source for this worker, kept there for the image's other bands.
      const { width, height, data } = job.image;
      job.message.source = { width, height, data };
      worker.image = job.image;
    }
    worker.postMessage(job.message, job.transfer);
  };
  const done = (worker) => {
    worker.job = null;
    if (waiting.length > 0) send(worker, waiting.shift());
    else idle.push(worker);
  };
  const run = (job) =>
    new Promise((resolve, reject) => {
      Object.assign(job, { resolve, reject });
      if (idle.length > 0) send(idle.pop(), job);
      else waiting.push(job);
    });
  const classes = { RangeError, TypeError };
  for (let k = 0; k < count; k++) {
    const worker = new Worker(new URL('./band_worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      if (data.error) worker.job.reject(new (classes[data.error.name] ?? Error)(data.error.message));
      else worker.job.resolve(data);
      done(worker);
    };
    // A band the worker could not make (out of memory, say) fails its file, not the page.
    worker.onerror = (event) => {
      event.preventDefault();
      worker.job?.reject(new Error(event.message || 'a band could not be compressed'));
      done(worker);
    };
    workers.push(worker);
    idle.push(worker);
  }

  // rows (Uint8Array) of magnified pixels, compressed; resolves to the band's piece.
  const compress = (band) =>
    // A copy of the band's rows alone, made at once: a view would carry its whole buffer with
    // it, and the caller's pixels are its own again when this returns.
    run({ message: { band: { ...band, rows: band.rows.slice() } }, transfer: [] }).then(({ piece }) => piece);

  // A still image's bands, each magnified and filtered by the next free worker, then
  // compressed by the next free one: every band's first job is queued before any second job, so
  // the whole picture is made first. Returns { magnified, pieces }: promises of the magnified
  // rows of each band ([{ y, data }], source row first's at y = scale * first) and of the
  // compressed pieces in order, for pngFile.
  const bandJobs = (image, options, channels) => {
    const scale = options.scale ?? 4;
    const bands = bandRows(image.width, image.height, scale);
    const made = bands.map(([first, end]) => run({ message: { options, first, end, channels }, transfer: [], image }));
    const pieces = made.map((band, n) =>
      band.then(({ filtered }) =>
        run({ message: { filtered, last: n === bands.length - 1 }, transfer: [filtered.buffer] }).then(({ piece }) => piece),
      ),
    );
    const magnified = Promise.all(made).then((results) =>
      results.map(({ pixels }, n) => ({ y: scale * bands[n][0], data: pixels })),
    );
    // The workers let go of their copies of the source once every band is magnified.
    Promise.allSettled(made).then(() => forget(image));
    return { magnified, pieces: Promise.all(pieces) };
  };
  const forget = (image) => {
    for (const worker of workers)
      if (worker.image === image) {
        worker.image = undefined;
        worker.postMessage({ forget: true });
      }
  };

  // The still image magnified and compressed band by band, all at once. shown({ width, height,
  // bands }) gets the magnified rows as soon as every band has them; resolves to the pieces.
  const magnifyBands = async (image, options, channels, shown) => {
    const scale = options.scale ?? 4;
    const { magnified, pieces } = bandJobs(image, options, channels);
    // A failed band fails the file once; the other promise's failure is the same one.
    pieces.catch(() => {});
    shown({ width: scale * image.width, height: scale * image.height, bands: await magnified });
    return pieces;
  };

  // The first bands a worker makes run its code cold, several times slower than once the
  // engine has optimised it: two bands of made-up pixel art a worker (1 MiB of magnified rows
  // each) while the page waits for its first file.
  const width = 512;
  const rows = 64 * count;
  const data = Uint8Array.from({ length: 4 * width * rows }, (_, i) =>
    (i & 3) === 3 ? 255 : (((i >> 6) * 29 + (i >> 13) * 71) & 0xc0));
  const warm = bandJobs({ width, height: rows, data }, { scale: 4 }, 3);
  warm.magnified.catch(() => {});
  warm.pieces.catch(() => {});
  return { compress, magnifyBands };
})();

async function run({ id, token, file: input, options }) {
  const say = (message, transfer = []) => self.postMessage({ id, token, ...message }, transfer);
  // When each step ended, on the clock every thread of the page shares (for bench/web.sh).
  const times = {};
  const mark = (step) => (times[step] ??= performance.timeOrigin + performance.now());
  try {
    const bytes = new Uint8Array(await input.arrayBuffer());
    mark('read');
    const file = await magnifyFile(bytes, options, lumnex, {
      stage: (stage) => say({ stage }),
      // The first image, shown as soon as it is decoded, and again once magnified.
      decoded: (image) => {
        mark('decoded');
        const shown = image.data.slice();
        say({ source: { width: image.width, height: image.height, data: shown } }, [shown.buffer]);
      },
      shown: (image, result) => {
        mark('magnified');
        // The band workers' rows are handed over; a whole result is still to be encoded from,
        // and goes as a copy.
        if (result.bands !== undefined) {
          say({ result }, result.bands.map((band) => band.data.buffer));
          return;
        }
        const magnified = result.data.slice();
        say({ result: { width: result.width, height: result.height, data: magnified } }, [magnified.buffer]);
      },
      frame: (image, delayNum, delayDen, number, count) => {
        if (count < 2 || count * image.data.byteLength > PREVIEW_BYTES) return;
        const data = image.data.slice();
        say({ frame: { width: image.width, height: image.height, data, delayNum, delayDen, number, count } }, [data.buffer]);
      },
      superseded: () => newest.get(id) !== token,
      compress: pool?.compress,
      magnifyBands: pool?.magnifyBands,
    });
    mark('encoded');
    if (file !== null) say({ png: file.buffer, times }, [file.buffer]);
  } catch (error) {
    const known = error instanceof PngError || error instanceof RangeError || error instanceof TypeError;
    say({ error: known ? error.message : `cannot magnify: ${error.message}` });
  }
}

// The module's start (fetch, compile, first use) while the page waits for its first file, so
// that the first file does not wait for it.
queue = queue.then(() => lumnex.magnify({ width: 1, height: 1, data: new Uint8Array(4) })).catch(() => {});

// The decoder too runs several times slower cold: three decodes of a made-up palette PNG of
// 512x256 pixels, its rows filtered every way PNG has, before the first file.
function warmDecoder() {
  const [width, height] = [512, 256];
  const rows = new Uint8Array((width + 1) * height);
  for (let y = 0, o = 0; y < height; y++) {
    rows[o++] = y % 5; // filter types 0 to 4
    for (let x = 0; x < width; x++) rows[o++] = ((x >> 3) * 7 + (y >> 2) * 3) & 15;
  }
  const header = new Uint8Array([0, 0, width >> 8, width & 255, 0, 0, height >> 8, height & 255, 8, 3, 0, 0, 0]);
  const palette = Uint8Array.from({ length: 768 }, (_, i) => i * 5); // every index a colour, whatever the filters make of the rows
  const file = join([
    new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('PLTE', palette),
    chunk('IDAT', deflate(rows)),
    chunk('IEND', new Uint8Array(0)),
  ]);
  for (let k = 0; k < 3; k++) decodePng(file);
}
queue = queue.then(warmDecoder).catch(() => {});

self.onmessage = ({ data: job }) => {
  if (job.type !== 'job') return;
  newest.set(job.id, job.token);
  queue = queue.then(() => (newest.get(job.id) === job.token ? run(job) : undefined));
};
