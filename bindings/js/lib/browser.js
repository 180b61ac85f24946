// browser.js: the package for browsers and Web Workers (and for bundlers: the "default" export
// condition), which fetch the module from beside this file.
import { makeApi } from './core.js';

// Written out in full, so that bundlers that follow new URL(..., import.meta.url) find both files.
const urls = {
  simd: new URL('./lumnex-simd.wasm', import.meta.url),
  scalar: new URL('./lumnex-scalar.wasm', import.meta.url),
};

async function compile(kind) {
  const url = urls[kind];
  const response = await fetch(url);
  if (!response.ok) throw new Error(`lumnex: cannot load ${url}: HTTP ${response.status}`);
  // Compiling while the bytes arrive needs the server to say application/wasm; not every static
  // host does.
  if (response.headers.get('Content-Type')?.startsWith('application/wasm'))
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

export const { init, magnify } = makeApi(compile);
export { MAX_OUTPUT_PIXELS } from './core.js';
