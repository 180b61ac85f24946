// The page's path for animations in Node (web/src/pipeline.js with the package): the program's
// test animations and the bundled slime come out as the program's files, frame by frame as a
// viewer (Pillow) composites them, with the same colour type, delays and plays.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { magnifyFile } from '../src/pipeline.js';
import { animationFixtures, framesSeen, importPackage, runProgram, scratch } from './support.mjs';

const lumnex = await importPackage();
after(() => rmSync(scratch, { recursive: true, force: true }));

test("every test animation gives the program's frames, timing and plays", async () => {
  const files = animationFixtures();
  for (const flags of [[], ['--edge', 'wrap', '--alpha', 'plain']]) {
    const options = { edge: flags[1], alpha: flags[3] };
    const outputs = runProgram(files, flags);
    for (const file of files) {
      const name = path.basename(file);
      const { output, error } = outputs.get(file);
      assert.ok(output, `the program magnifies ${name}: ${error}`);
      const page = path.join(scratch, `page-${name}.png`);
      writeFileSync(page, await magnifyFile(new Uint8Array(readFileSync(file)), options, lumnex));
      assert.deepEqual(framesSeen(page), framesSeen(output), `${name} ${flags.join(' ')}`);
    }
  }
});
