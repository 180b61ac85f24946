// The page in headless Chromium, served from 127.0.0.1 by this test: real PNGs go in through the
// file input, the download links' files must hold the native program's pixels for the same
// options, the zip must hold the same files, errors show next to their file, and the page works
// from the keyboard and on a phone-sized screen.
//
// Chromium: CHROMIUM, or chromium on PATH (Debian's package: apt-get install chromium).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { encode } from 'fast-png';
import { unzipSync } from 'fflate';

import { launchChromium, serveSite } from '../tools/browser.mjs';
import {
  animationFixtures,
  assertSamePng,
  chunk,
  framesSeen,
  gamePngs,
  repoFile,
  runProgram,
  scratch,
  webOut,
  writeFiles,
} from './support.mjs';

const site = path.join(webOut, 'site');

let server;
let browser;
let origin;

before(async () => {
  ({ server, origin } = await serveSite(site));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

async function openPage(viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(origin);
  return { page, problems };
}

// Waits until every card has its download link or its error.
async function settled(page, count) {
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll('.card').length === n &&
      [...document.querySelectorAll('.card')].every(
        (c) => !c.querySelector('.download').hidden || !c.querySelector('.error').hidden,
      ),
    count,
    { timeout: 60_000 },
  );
}

// The file is exactly one PNG: it ends with its IEND chunk, and pngcheck finds nothing wrong.
function assertWholePng(bytes, what) {
  const iend = Buffer.from([0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82]);
  assert.ok(bytes.subarray(-12).equals(iend), `${what}: ${bytes.length} bytes that do not end with IEND`);
  const file = path.join(scratch, 'download.png');
  writeFileSync(file, bytes);
  execFileSync('pngcheck', ['-q', file]);
}

async function download(page, locator) {
  const [file] = await Promise.all([page.waitForEvent('download'), locator.click()]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

describe('the page in Chromium', () => {
  const inputs = [...gamePngs, repoFile('assets/sample.png')];

  test('downloads hold the program\'s pixels for every option, one by one and zipped', async () => {
    const { page, problems } = await openPage();
    await page.setInputFiles('#files', inputs);
    const runs = [
      { flags: [], set: {} },
      { flags: ['--edge', 'wrap', '--alpha', 'plain'], set: { edge: 'wrap', alpha: 'plain' } },
      { flags: ['--grid', '32x32'], set: { edge: 'clamp', alpha: 'aware', grid: true } },
      { flags: ['--grid', '32x32', '--scale', '3'], set: { scale: '3' } },
      { flags: ['--grid', '32x32', '--scale', '2', '--edge', 'wrap'], set: { scale: '2', edge: 'wrap' } },
    ];
    for (const { flags, set } of runs) {
      const scale = set.scale ?? '4';
      // Changing an option magnifies every file again.
      if (set.scale) await page.selectOption('select[name=scale]', set.scale);
      if (set.edge) await page.selectOption('select[name=edge]', set.edge);
      if (set.alpha) await page.selectOption('select[name=alpha]', set.alpha);
      if (set.grid) {
        await page.check('input[name=grid]');
        await page.fill('input[name=cellWidth]', '32');
        await page.fill('input[name=cellHeight]', '32');
        await page.keyboard.press('Tab'); // the change event, as a person leaving the field
      }
      await settled(page, inputs.length);
      const expected = runProgram(inputs, flags);
      const downloads = {};
      for (const input of inputs) {
        const card = page.locator(`.card[data-name="${path.basename(input)}"]`);
        const { output, error } = expected.get(input);
        if (error) {
          // The program refuses a sheet that is not a whole number of cells; so must the page.
          assert.match(await card.locator('.error').textContent(), /lumnex: cells do not tile the image \(\d+x\d+ pixels in 32x32 cells\)/);
          continue;
        }
        const file = await download(page, card.locator('a.download'));
        assert.equal(file.name, path.basename(input).replace(/\.png$/, `@${scale}x.png`));
        assertWholePng(file.bytes, file.name);
        assertSamePng(file.bytes, output, `${file.name} ${flags.join(' ')}`);
        downloads[file.name] = file.bytes;
      }
      const zip = await download(page, page.locator('#zip'));
      assert.equal(zip.name, `lumnex@${scale}x.zip`);
      const unzipped = unzipSync(new Uint8Array(zip.bytes));
      assert.deepEqual(Object.keys(unzipped).sort(), Object.keys(downloads).sort());
      for (const [name, bytes] of Object.entries(unzipped)) assert.ok(Buffer.from(bytes).equals(downloads[name]), name);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('errors show next to their file in the program\'s words, and the others are still magnified', async () => {
    const sample = readFileSync(repoFile('assets/sample.png'));
    // A text chunk with a wrong CRC, which the program (libpng) reads past.
    const textChunk = chunk('tEXt', Buffer.from('Comment\0by hand', 'latin1'), { badCrc: true });
    const bad = {
      'notes.png': Buffer.from('not an image\n'),
      'cut.png': readFileSync(gamePngs[1]).subarray(0, 300),
      'no_iend.png': sample.subarray(0, sample.length - 12),
      'huge.png': (() => {
        const png = Buffer.from(sample);
        png.writeUInt32BE(8192, 16); // IHDR width and height, whose output would pass the limit
        png.writeUInt32BE(8192, 20);
        return png;
      })(),
    };
    const good = { 'text_crc.png': Buffer.concat([sample.subarray(0, 33), textChunk, sample.subarray(33)]) };
    const files = writeFiles(bad);
    const goodFiles = writeFiles(good);
    const { page, problems } = await openPage();
    await page.setInputFiles('#files', [...files, ...goodFiles]);
    await settled(page, files.length + goodFiles.length);
    const program = runProgram([...files, ...goodFiles]);
    for (const file of files.slice(0, 3)) {
      const name = path.basename(file);
      const text = await page.locator(`.card[data-name="${name}"] .error`).textContent();
      assert.equal(`lumnex: ${file}: ${text.slice(name.length + 2)}`, program.get(file).error, name);
    }
    assert.match(
      await page.locator('.card[data-name="huge.png"] .error').textContent(),
      /^huge\.png: too large: 8192x8192 would magnify to 32768x32768 pixels/,
    );
    for (const file of files)
      assert.ok(await page.locator(`.card[data-name="${path.basename(file)}"] a.download`).isHidden(), `${file} offers no download`);
    const magnified = await download(page, page.locator('.card[data-name="text_crc.png"] a.download'));
    assertSamePng(magnified.bytes, program.get(goodFiles[0]).output, magnified.name);
    assert.match(await page.locator('#summary').textContent(), /^1 of 5 magnified, 4 failed$/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a setting the file cannot take shows its error without the last result beside it', async () => {
    const pixels = Uint8Array.from({ length: 4 * 12 * 12 }, (_, i) => (i % 4 === 3 ? 255 : (i * 37) % 256));
    const [file] = writeFiles({ 'tile12.png': encode({ width: 12, height: 12, data: pixels, channels: 4 }) });
    const { page, problems } = await openPage();
    await page.setInputFiles('#files', [file]);
    await settled(page, 1);
    const card = page.locator('.card[data-name="tile12.png"]');
    const shown = () =>
      card.evaluate((c) => [...c.querySelectorAll('canvas')].map((canvas) => [canvas.width, canvas.closest('figure').querySelector('.size').textContent]));
    assert.deepEqual(await shown(), [[12, '12×12'], [48, '48×48']]);
    await page.check('input[name=grid]');
    await page.fill('input[name=cellWidth]', '5');
    await page.fill('input[name=cellHeight]', '16');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => /5x16/.test(document.querySelector('.card .error').textContent));
    const expected = runProgram([file], ['--grid', '5x16']).get(file).error;
    assert.equal(await card.locator('.error').textContent(), `tile12.png: ${expected.replace(`${file}: `, '')}`);
    // The source is still the file's; the result is gone with its size.
    assert.deepEqual(await shown(), [[12, '12×12'], [0, '']]);
    assert.ok(await card.locator('a.download').isHidden());
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("GIFs and animated PNGs come out as the program's animated PNGs", async () => {
    const inputs = animationFixtures().filter((f) => /every_op|every_disposal|slime|single_frame/.test(f));
    const { page, problems } = await openPage();
    await page.setInputFiles('#files', inputs);
    await settled(page, inputs.length);
    const expected = runProgram(inputs);
    for (const input of inputs) {
      const name = path.basename(input);
      const file = await download(page, page.locator(`.card[data-name="${name}"] a.download`));
      assert.equal(file.name, name.replace(/\.(png|gif)$/, '@4x.png'));
      assertWholePng(file.bytes, file.name);
      const downloaded = path.join(scratch, file.name);
      writeFileSync(downloaded, file.bytes);
      const [seen, programSeen] = framesSeen([downloaded, expected.get(input).output]);
      assert.deepEqual(seen, programSeen, name);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('files dropped on the page or pasted into it are magnified as opened ones', async () => {
    const { page, problems } = await openPage();
    const sample = readFileSync(repoFile('assets/sample.png')).toString('base64');
    await page.evaluate((base64) => {
      const transfer = (name) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], name, { type: 'image/png' }));
        return data;
      };
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer('dropped.png'), bubbles: true, cancelable: true }));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer('pasted.png'), bubbles: true, cancelable: true }));
    }, sample);
    await settled(page, 2);
    const expected = runProgram([repoFile('assets/sample.png')]).get(repoFile('assets/sample.png')).output;
    for (const name of ['dropped', 'pasted']) {
      const file = await download(page, page.locator(`.card[data-name="${name}.png"] a.download`));
      assert.equal(file.name, `${name}@4x.png`);
      assertSamePng(file.bytes, expected, file.name);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('works from the keyboard and on a phone-sized screen', async () => {
    const { page } = await openPage({ width: 375, height: 740 });
    // Tab reaches the file input first, then the options in order; space ticks the grid box,
    // which shows the cell sizes.
    const order = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.name));
    }
    assert.deepEqual(order, ['files', 'edge', 'alpha', 'scale', 'grid']);
    await page.keyboard.press('Space');
    assert.ok(await page.locator('.cells').isVisible());

    await page.setInputFiles('#files', [gamePngs[0]]);
    await page.uncheck('input[name=grid]');
    await settled(page, 1);
    const layout = await page.evaluate(() => {
      const [before, after] = [...document.querySelectorAll('.card figure')].map((f) => f.getBoundingClientRect());
      return { overflow: document.documentElement.scrollWidth - window.innerWidth, stacked: after.top >= before.bottom };
    });
    assert.equal(layout.overflow, 0, 'no sideways scrolling of the page');
    assert.ok(layout.stacked, 'before above after');
    await page.close();
  });
});
