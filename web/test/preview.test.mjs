// The page with WebGL2 (Chromium on SwiftShader): the picture beside the download is the GPU's,
// an animation plays there frame by frame, each frame the program's and shown for its own
// duration; the download is still the worker's, the program's file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, serveSite } from '../tools/browser.mjs';
import { pidginThemes, repoFile, runProgram, webOut } from './support.mjs';

let server;
let browser;
let origin;

before(async () => {
  ({ server, origin } = await serveSite(path.join(webOut, 'site')));
  browser = await launchChromium({ webgl: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Every frame of a PNG or APNG file as Pillow composites it: RGBA bytes, and its duration in ms.
function framesOf(file) {
  const script = `
import base64, json, sys
from PIL import Image
im = Image.open(sys.argv[1])
frames = []
for i in range(getattr(im, "n_frames", 1)):
    im.seek(i)
    frames.append([base64.b64encode(im.convert("RGBA").tobytes()).decode(), im.info.get("duration")])
print(json.dumps({"size": im.size, "frames": frames}))`;
  const seen = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8', maxBuffer: 1 << 28 }));
  return {
    width: seen.size[0],
    height: seen.size[1],
    frames: seen.frames.map(([f]) => Buffer.from(f, 'base64')),
    durations: seen.frames.map(([, ms]) => ms),
  };
}

// The picture as a 2D canvas shows it, against the program's pixels: a canvas keeps colours
// premultiplied by alpha, so where alpha is neither 0 nor 255 a colour may come back off by the
// rounding of that (255 / alpha at most); alpha itself, and every opaque pixel, exactly.
function assertShown(shown, expected, what) {
  for (let i = 0; i < expected.length; i += 4) {
    const alpha = expected[i + 3];
    const slack = alpha === 255 || alpha === 0 ? 0 : Math.ceil(255 / alpha);
    const off = [0, 1, 2].some((c) => alpha !== 0 && Math.abs(shown[i + c] - expected[i + c]) > slack);
    if (shown[i + 3] !== alpha || off)
      assert.fail(`${what}: pixel ${i / 4} is ${[...shown.subarray(i, i + 4)]}, the program made ${[...expected.subarray(i, i + 4)]}`);
  }
}

test("with WebGL2 the picture beside the download is the GPU's, and animations play there frame by frame", async () => {
  const still = repoFile('assets/sample.png');
  // The slime, and real GIFs: one of 23 frames, and one whose 10 ms frames are shown for 100 ms.
  const animations = [repoFile('assets/slime.png'), ...['QIP-pidgin/af.gif', 'dmogdotorg/yahoo_clap.gif', 'dmogdotorg/msn_lightning.gif'].map((f) => path.join(pidginThemes, f))];
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(origin);
  await page.setInputFiles('#files', [still, ...animations]);
  await page.waitForFunction(
    (count) => [...document.querySelectorAll('.card')].length === count &&
      [...document.querySelectorAll('.card')].every((c) => !c.querySelector('.download').hidden),
    1 + animations.length, { timeout: 60_000 });
  const expected = runProgram([still, ...animations]);

  const after = (name) =>
    page.evaluate((n) => {
      const card = document.querySelector(`.card[data-name="${n}"]`);
      const canvas = card.querySelector('.after');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      return { by: card.dataset.after, frame: card.dataset.previewFrame, data: btoa(String.fromCharCode(...data)) };
    }, name);

  const shown = await after('sample.png');
  assert.equal(shown.by, 'gpu');
  assertShown(Buffer.from(shown.data, 'base64'), framesOf(expected.get(still).output).frames[0], 'sample.png');

  for (const file of animations) {
    const name = path.basename(file);
    const { frames, durations } = framesOf(expected.get(file).output);
    for (let k = 0; k < frames.length; k++) {
      // The canvas read in the same task as the frame number, so that the two go together.
      const handle = await page.waitForFunction(([n, wanted]) => {
        const card = document.querySelector(`.card[data-name="${n}"]`);
        if (card.dataset.previewFrame !== String(wanted)) return false;
        const canvas = card.querySelector('.after');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
        return { by: card.dataset.after, delay: Number(card.dataset.previewDelay), data: btoa(text) };
      }, [name, k], { timeout: 30_000, polling: 5 });
      const frame = await handle.jsonValue();
      assert.equal(frame.by, 'gpu', name);
      assertShown(Buffer.from(frame.data, 'base64'), frames[k], `${name} frame ${k + 1}`);
      // Shown for its own duration, as browsers show GIFs: under 20 ms for 100 ms.
      assert.equal(frame.delay, durations[k] < 20 ? 100 : durations[k], `${name} frame ${k + 1}: its time`);
    }
    // It plays on: the first frame again after the last.
    await page.waitForFunction(([n, count]) => Number(document.querySelector(`.card[data-name="${n}"]`).dataset.previewShown) > count,
      [name, frames.length], { timeout: 30_000 });
  }
  assert.deepEqual(problems, []);
  await page.close();
});
