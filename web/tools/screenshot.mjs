// screenshot.mjs SITE OUT.png FILE.png...: the page with FILES opened, as docs/web-page.png shows
// it (docs/make_web_screenshot.sh), at the zoom ZOOM (default 1). Serves SITE from 127.0.0.1 and
// drives headless Chromium.
import { launchChromium, serveSite } from './browser.mjs';

const [site, out, ...files] = process.argv.slice(2);
const { server, origin } = await serveSite(site);
const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1100, height: 1040 }, colorScheme: 'light' });
await page.goto(origin);
await page.selectOption('select[name=zoom]', process.env.ZOOM ?? '1');
await page.setInputFiles('#files', files);
await page.waitForFunction((n) => document.querySelectorAll('.card a.download:not([hidden])').length === n, files.length);
await page.screenshot({ path: out });
await browser.close();
server.close();
