// screenshot.mjs SITE OUT.png FILE.png...: the page with FILES opened, as docs/web-page.png shows
// it (docs/make_web_screenshot.sh), at the zoom ZOOM (default 1). Serves SITE from 127.0.0.1 and
// drives headless Chromium.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

import { chromium } from 'playwright-core';

const [site, out, ...files] = process.argv.slice(2);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const file = path.join(site, path.normalize(new URL(request.url, 'http://x').pathname.replace(/\/$/, '/index.html')));
  try {
    const body = readFileSync(file);
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1100, height: 1040 }, colorScheme: 'light' });
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.selectOption('select[name=zoom]', process.env.ZOOM ?? '1');
await page.setInputFiles('#files', files);
await page.waitForFunction((n) => document.querySelectorAll('.card a.download:not([hidden])').length === n, files.length);
await page.screenshot({ path: out });
await browser.close();
server.close();
