// browser.js: the package for browsers and Web Workers (and bundlers that resolve the "browser"
// condition), which fetch the module from beside this file.
import { makeApi } from './core.js';

async function compile(kind) {
  const url = new URL(`./lumnex-${kind}.wasm`, import.meta.url);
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
