// The site served from 127.0.0.1 and headless Chromium driving it: what the page's tests, its
// benchmark and its screenshot share.
//
// Chromium: CHROMIUM, or chromium on PATH (Debian's package: apt-get install chromium).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

import { chromium } from 'playwright-core';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Serves the files under site (a folder's index.html for the folder) on a free port of 127.0.0.1.
// Resolves to { server, origin }, origin ending in '/'.
export async function serveSite(site) {
  const server = createServer((request, response) => {
    // The URL parser has already resolved any '..' in the path, so it stays under site.
    const name = new URL(request.url, 'http://localhost').pathname.replace(/\/$/, '/index.html');
    const file = path.join(site, path.normalize(name));
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}/` };
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// With webgl, WebGL2 runs on SwiftShader, ANGLE's renderer on the CPU (a machine without a GPU,
// as CI is); without, there is no GPU at all.
export function launchChromium({ webgl = false } = {}) {
  const gpu = webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu'];
  return chromium.launch({
    executablePath: chromiumPath(),
    // Chromium's sandbox cannot start as root; users are not root, so only root goes without.
    chromiumSandbox: process.getuid?.() !== 0,
    // A closed network: no background connections, no updates, no QUIC.
    args: [...gpu, '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
