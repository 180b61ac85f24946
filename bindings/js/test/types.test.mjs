// The READMEs' JavaScript samples type-check against the package's index.d.ts in strict
// TypeScript, as a user's editor or build would check them: each sample is compiled with the
// names it leaves to its surroundings (imageData, ctx, ...) declared as a page would have them.
//
// Needs LUMNEX_PACKAGE (the unpacked package, see magnify.test.mjs); TypeScript is a
// devDependency of bindings/js.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const packageDir = process.env.LUMNEX_PACKAGE;
if (!packageDir) throw new Error('set LUMNEX_PACKAGE (see scripts/run_tests.sh)');
const tsc = new URL('../node_modules/.bin/tsc', import.meta.url).pathname;
const repo = new URL('../../../', import.meta.url).pathname;

// What a page or a worker around the samples provides.
const surroundings = `
declare const imageData: ImageData;
declare const ctx: CanvasRenderingContext2D;
declare const data: Uint8ClampedArray;
declare const width: number;
declare const height: number;
declare const canvas: HTMLCanvasElement;
declare const emulator: { frame(): Uint8Array };
`;

// The ```js blocks of a Markdown file that import the package or its WebGL entry.
function samples(file) {
  const text = readFileSync(path.join(repo, file), 'utf8');
  return [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]).filter((code) => /from 'lumnex(\/webgl)?'/.test(code));
}

const scratch = mkdtempSync(path.join(tmpdir(), 'lumnex-types-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

test("the READMEs' samples type-check in strict TypeScript", () => {
  mkdirSync(path.join(scratch, 'node_modules'));
  symlinkSync(path.resolve(packageDir), path.join(scratch, 'node_modules', 'lumnex'));
  writeFileSync(path.join(scratch, 'package.json'), '{"type": "module"}');
  const files = [];
  for (const readme of ['README.md', 'bindings/js/README.md']) {
    const found = samples(readme);
    assert.ok(found.length > 0, `${readme} has a sample that imports lumnex`);
    found.forEach((code, i) => {
      const name = `${readme.replace(/\W/g, '_')}_${i}.mts`;
      // The declarations go after the imports, which must come first in a module.
      const lines = code.split('\n');
      const imports = lines.filter((l) => l.startsWith('import '));
      const rest = lines.filter((l) => !l.startsWith('import '));
      writeFileSync(path.join(scratch, name), [...imports, surroundings, ...rest, 'export {};'].join('\n'));
      files.push(name);
    });
  }
  const flags = ['--strict', '--noEmit', '--target', 'es2022', '--module', 'nodenext', '--lib', 'es2024,dom'];
  try {
    execFileSync(tsc, [...flags, ...files], { cwd: scratch, encoding: 'utf8' });
  } catch (error) {
    assert.fail(`tsc: ${error.stdout}${error.stderr}`);
  }
});
