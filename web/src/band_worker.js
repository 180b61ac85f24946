// band_worker.js: one of the page's band compressors (png_bands.js), started by worker.js.
//
// Message in:  { band: { rows: Uint8Array (transferred), width, channels, last } }
// Message out: { piece: { bytes: Uint8Array (transferred), adler, size } }, one a band, in turn
import { compressBand } from './png_bands.js';

self.onmessage = ({ data: { band } }) => {
  const piece = compressBand(band);
  self.postMessage({ piece }, [piece.bytes.buffer]);
};
