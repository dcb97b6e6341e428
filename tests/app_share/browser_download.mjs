// A receiver: opens a share's download page in Debian's chromium, headless, and downloads one
// item with the page's own download button.
//
// Usage: node browser_download.mjs PAGE_URL ROW PLAYWRIGHT_CORE_DIR
// Prints "downloaded <bytes> <sha256>" as soon as the file is saved, then exits 0; exits 1 on
// failure and 77 when playwright-core or chromium is missing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const CHROMIUM = process.env.FERRYBOX_CHROMIUM || '/usr/bin/chromium';
const [pageUrl, row, playwrightDir] = process.argv.slice(2);
if (!pageUrl || row === undefined || !playwrightDir) {
  console.error('usage: node browser_download.mjs PAGE_URL ROW PLAYWRIGHT_CORE_DIR');
  process.exit(2);
}

let chromium;
try {
  ({ chromium } = await import(pathToFileURL(path.join(playwrightDir, 'index.mjs')).href));
} catch {
  console.log(`SKIP: no playwright-core in ${playwrightDir}; run tests/browser/install.sh`);
  process.exit(SKIP);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: no browser at ${CHROMIUM} (Debian package chromium)`);
  process.exit(SKIP);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-receiver-'));
let browser;
let status = 1;
try {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    // Playwright gives the browser a fresh temporary profile of its own.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ acceptDownloads: true, locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(pageUrl, { timeout: 30_000 });
  const buttons = await page.$$('.dlbtn');
  if (buttons.length <= Number(row))
    throw new Error(`the page lists ${buttons.length} items`);
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 30_000 }),
    buttons[Number(row)].click(),
  ]);
  const saved = path.join(dir, 'saved');
  await download.saveAs(saved);
  const bytes = fs.readFileSync(saved);
  console.log(`downloaded ${bytes.length} ${crypto.createHash('sha256').update(bytes).digest('hex')}`);
  status = 0;
} catch (e) {
  console.log(`FAIL ${e && e.message ? e.message.split('\n')[0] : e}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(status);
