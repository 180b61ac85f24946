// node.js: the package for Node.js, which reads the module's bytes from beside this file.
import { readFile } from 'node:fs/promises';

import { makeApi } from './core.js';

const files = {
  simd: new URL('./lumnex-simd.wasm', import.meta.url),
  scalar: new URL('./lumnex-scalar.wasm', import.meta.url),
};

const compile = async (kind) => WebAssembly.compile(await readFile(files[kind]));

export const { init, magnify } = makeApi(compile);
export { MAX_OUTPUT_PIXELS } from './core.js';
