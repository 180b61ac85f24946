// node.js: the package for Node.js, which reads the module's bytes from beside this file.
import { readFile } from 'node:fs/promises';

import { makeApi } from './core.js';

const compile = async (kind) =>
  WebAssembly.compile(await readFile(new URL(`./lumnex-${kind}.wasm`, import.meta.url)));

export const { init, magnify } = makeApi(compile);
export { MAX_OUTPUT_PIXELS } from './core.js';
