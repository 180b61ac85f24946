// The page's path for animations in Node (web/src/pipeline.js with the package): the program's
// test animations, the bundled slime and real GIFs come out as the program's files, frame by frame as a
// viewer (Pillow) composites them, with the same colour type, delays and plays.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { magnifyFile } from '../src/pipeline.js';
import { animationFixtures, framesSeen, importPackage, pidginThemes, runProgram, scratch } from './support.mjs';

const lumnex = await importPackage();
after(() => rmSync(scratch, { recursive: true, force: true }));

// Each file through the program and through the page's path: for each, what a viewer sees of
// both outputs, or both refusals (the program's line without its "lumnex: FILE: ").
async function bothWays(files, flags = []) {
  const options = { edge: flags[1], alpha: flags[3] };
  const outputs = runProgram(files, flags);
  const results = [];
  const shown = [];
  for (const [i, file] of files.entries()) {
    const { output, error } = outputs.get(file);
    const result = { program: output ? null : error.slice(`lumnex: ${file}: `.length), page: null };
    try {
      const page = path.join(scratch, `page-${i}.png`);
      writeFileSync(page, await magnifyFile(new Uint8Array(readFileSync(file)), options, lumnex));
      if (output) shown.push([result, page, output]);
    } catch (e) {
      result.page = e.message;
    }
    results.push(result);
  }
  const seen = framesSeen(shown.flatMap(([, page, output]) => [page, output]));
  shown.forEach(([result], i) => Object.assign(result, { page: seen[2 * i], program: seen[2 * i + 1] }));
  return results;
}

test("every test animation gives the program's frames, timing and plays", async () => {
  const files = animationFixtures();
  for (const flags of [[], ['--edge', 'wrap', '--alpha', 'plain']]) {
    const results = await bothWays(files, flags);
    files.forEach((file, i) => assert.deepEqual(results[i].page, results[i].program, `${path.basename(file)} ${flags.join(' ')}`));
    assert.ok(results.every((r) => typeof r.program === 'object'), 'the program magnifies every test animation');
  }
});

test("real GIFs, still and animated (pidgin-themes' emoticons), give the program's frames or refusal", async () => {
  const found = execFileSync('find', [pidginThemes, '-name', '*.gif'], { encoding: 'utf8' }).trim().split('\n').sort();
  // The program writes each into -o by its name: one file of each name.
  const files = [...new Map(found.map((f) => [path.basename(f), f])).values()];
  const results = await bothWays(files);
  files.forEach((file, i) => assert.deepEqual(results[i].page, results[i].program, file));
  assert.ok(results.filter((r) => r.program.frames?.length > 1).length > 100, 'more than 100 of them are animated');
});
