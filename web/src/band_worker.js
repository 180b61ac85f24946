// band_worker.js: one of the page's band workers, started by worker.js. A band is a run of rows
// of one PNG's image data, filtered and compressed (png_bands.js); for a still image the worker
// also magnifies the band's rows first, from the whole source, which it is sent once an image.
//
// Messages in:
//   { band: { rows: Uint8Array (transferred), width, channels, last } }
//       rows already magnified (an animation's frames): compressed alone
//   { source: { width, height, data }, options, first, end, channels, last }
//       source rows [first, end) of the still image magnified (source: the image's pixels, sent
//       only with the worker's first band of each image, and kept for the next ones)
//   { forget: true }: the image's bands are made; its source is let go
// Message out, one a band, in turn:
//   { piece: { bytes, adler, size }, pixels?: Uint8ClampedArray }, both transferred: the band's
//   compressed data and, for a magnified band, its RGBA rows (what the page shows)
//   or { error: { name, message } }: why the band could not be made (the magnifier's refusal of
//   the options, in its words, as a RangeError or TypeError)
import * as lumnex from 'lumnex';

import { compressBand } from './png_bands.js';

let source = null;

async function magnifyBand({ options, first, end, channels, last }) {
  const result = await lumnex.magnify(source, { ...options, rows: { first, end } });
  const piece = compressBand({ rows: result.data, width: result.width, channels, last });
  return { piece, pixels: result.data };
}

// Messages are handled in turn: a band's magnification waits for the module, and the next band
// must not start before the source it may rely on has come.
let queue = Promise.resolve();
self.onmessage = ({ data: message }) => {
  queue = queue.then(async () => {
    try {
      if (message.band !== undefined) {
        const piece = compressBand(message.band);
        self.postMessage({ piece }, [piece.bytes.buffer]);
        return;
      }
      if (message.forget) {
        source = null;
        return;
      }
      if (message.source !== undefined) source = message.source;
      const { piece, pixels } = await magnifyBand(message);
      self.postMessage({ piece, pixels }, [piece.bytes.buffer, pixels.buffer]);
    } catch (error) {
      // The page words it as if it had been thrown there: by its class and its message.
      self.postMessage({ error: { name: error.name, message: error.message } });
    }
  });
};

// The module's start (fetch, compile, first use) while the page waits for its first file.
queue = queue.then(() => lumnex.magnify({ width: 1, height: 1, data: new Uint8Array(4) })).catch(() => {});
