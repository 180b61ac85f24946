// band_worker.js: one of the page's band workers, started by worker.js. A band is a run of rows
// of one PNG's image data, filtered and compressed (png_bands.js). For a still image the work
// comes in two jobs a band: its rows magnified from the whole source (which the worker is sent
// once an image) and filtered, then, once every band is magnified, the filtered rows compressed,
// so that the page can show the whole picture before the compression is done.
//
// Messages in:
//   { band: { rows: Uint8Array (transferred), width, channels, last } }
//       rows already magnified (an animation's frames): filtered and compressed
//   { source?: { width, height, data }, options, first, end, channels }
//       source rows [first, end) of the still image magnified and filtered (source: the image's
//       pixels, sent only with the worker's first band of each image, kept for the next ones)
//   { filtered: Uint8Array (transferred), last }: those filtered rows compressed
//   { forget: true }: the image's bands are made; its source is let go
// Message out, one for each but forget, in turn (every array transferred):
//   { piece: { bytes, adler, size } }          a band compressed
//   { pixels: Uint8ClampedArray, filtered }    a band magnified (what the page shows) and filtered
//   or { error: { name, message } }: why it could not be done (the magnifier's refusal of the
//   options in its words, as a RangeError or TypeError)
import * as lumnex from 'lumnex';

import { compressBand, deflateBand, filterBand } from './png_bands.js';

let source = null;

async function work(message) {
  if (message.band !== undefined) {
    const piece = compressBand(message.band);
    return [{ piece }, [piece.bytes.buffer]];
  }
  if (message.filtered !== undefined) {
    const piece = deflateBand(message.filtered, message.last);
    return [{ piece }, [piece.bytes.buffer]];
  }
  if (message.source !== undefined) source = message.source;
  const { options, first, end, channels } = message;
  const { data, width } = await lumnex.magnify(source, { ...options, rows: { first, end } });
  const filtered = filterBand({ rows: data, width, channels });
  return [{ pixels: data, filtered }, [data.buffer, filtered.buffer]];
}

// Messages are handled in turn: a band's magnification waits for the module, and the next band
// must not start before the source it may rely on has come.
let queue = Promise.resolve();
self.onmessage = ({ data: message }) => {
  queue = queue.then(async () => {
    if (message.forget) {
      source = null;
      return;
    }
    try {
      self.postMessage(...(await work(message)));
    } catch (error) {
      // The page words it as if it had been thrown there: by its class and its message.
      self.postMessage({ error: { name: error.name, message: error.message } });
    }
  });
};

// The module's start (fetch, compile, first use) while the page waits for its first file.
queue = queue.then(() => lumnex.magnify({ width: 1, height: 1, data: new Uint8Array(4) })).catch(() => {});
