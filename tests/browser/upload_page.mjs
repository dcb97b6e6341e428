// Sends files to a running receive session from Debian's chromium and Firefox ESR, headless,
// through the upload page's real file input: whole files land under their names, and a page
// reloaded in the middle of an upload continues it instead of starting again. On the LAN link,
// or with --server through the public link of a relay that runs there (tests/e2e/
// receive_relay_test.py, case browser, starts one in a network namespace of its own).
//
// Usage: node upload_page.mjs PATH/TO/ferrybox-share [--server HOST:PORT]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromiumOrSkip, CHROMIUM, firefoxOrSkip, startShare } from './share_process.mjs';

const serverPath = process.argv[2];
const relay = process.argv[3] === '--server' ? process.argv[4] : null;
const way = relay ? 'through the relay' : 'on the LAN';
const chromium = await chromiumOrSkip();
const firefox = await firefoxOrSkip();
const browsers = {
  chromium: () => chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  }),
  firefox: firefox.launch,
};

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${!ok && detail ? ': ' + detail : ''}`);
}
const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const waitFor = async (what, test, ms = 60_000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (test()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};

for (const [name, launch] of Object.entries(browsers)) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-upload-'));
  const inbox = path.join(dir, 'inbox');
  const src = path.join(dir, 'src');
  fs.mkdirSync(src);
  const small = path.join(src, 'Grüße 照片.txt');
  fs.writeFileSync(small, 'hello from the browser\n');
  const big = path.join(src, 'big.bin');
  fs.writeFileSync(big, crypto.randomBytes(40 * 1024 * 1024));

  const args = ['--receive', inbox, '--accept-all', ...(relay ? ['--server', relay] : [])];
  const share = await startShare(serverPath, args, dir, { publicLink: !!relay });
  // The printed public link redirects to the page; the page and its uploads then stay on the relay.
  const link = relay ? share.link : share.base;
  const browser = await launch();
  const started = Date.now();
  try {
    // A desktop in English and a phone in Arabic (right to left).
    for (const [viewport, locale] of [[{ width: 1280, height: 800 }, 'en-US'], [{ width: 390, height: 844 }, 'ar']]) {
      const context = await browser.newContext({ viewport, locale });
      const page = await context.newPage();
      await page.goto(link);
      if (relay)
        check(`${name} ${way}: the public link opens the page on the relay`,
              page.url().startsWith(`http://${relay}/d/`), page.url());
      const seen = await page.evaluate(() => ({ dir: document.dir, title: document.querySelector('h1').textContent }));
      check(`${name} ${way}: page in ${locale}`,
            locale === 'ar' ? seen.dir === 'rtl' && seen.title === 'أرسل ملفات إلى هذا الكمبيوتر'
                            : seen.dir !== 'rtl' && seen.title === 'Send files to this computer',
            JSON.stringify(seen));
      await page.setInputFiles('#input', [small]);
      await page.waitForFunction(() => [...document.querySelectorAll('.f')].some((e) => e.dataset.state === 'sent'),
                                 null, { timeout: 30_000 });
      await context.close();
    }
    const landed = fs.readdirSync(inbox).filter((n) => !n.startsWith('.')).sort();
    check(`${name} ${way}: both copies land, the second beside the first`, JSON.stringify(landed)
          === JSON.stringify(['Grüße 照片 (2).txt', 'Grüße 照片.txt']), JSON.stringify(landed));
    check(`${name} ${way}: content is whole`, sha(path.join(inbox, 'Grüße 照片.txt')) === sha(small));

    // A reload in the middle: choosing the same file again continues from what landed.
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(link);
    await page.setInputFiles('#input', [big]);
    const part = () => fs.readdirSync(inbox).find((n) => n.endsWith('.part'));
    await waitFor('a part file with data', () => part() && fs.statSync(path.join(inbox, part())).size >= 8 * 1024 * 1024);
    const before = fs.statSync(path.join(inbox, part())).size;
    await page.reload();
    const reloadedAt = Date.now();
    await page.setInputFiles('#input', [big]);
    await page.waitForFunction(() => [...document.querySelectorAll('.f')].some((e) => e.dataset.state === 'sent'),
                               null, { timeout: 60_000 });
    check(`${name} ${way}: the big file is whole after the reload`, sha(path.join(inbox, 'big.bin')) === sha(big));
    const index = JSON.parse(fs.readFileSync(path.join(inbox, '.ferrybox-receive.json'), 'utf8'));
    check(`${name} ${way}: the reload resumed the upload instead of a new one`,
          index.uploads.filter((u) => u.name === 'big.bin').length === 1, JSON.stringify(index.uploads));
    check(`${name} ${way}: no part file is left`, !part());
    console.log(`${name} ${way}: 40 MiB with a reload at ${(before / 1048576).toFixed(1)} MiB landed, ` +
                `whole in ${((Date.now() - reloadedAt) / 1000).toFixed(1)} s after the reload; ` +
                `${((Date.now() - started) / 1000).toFixed(1)} s for the browser's scenario`);
    await context.close();
  } catch (e) {
    check(`${name} ${way}: upload scenario`, false, String(e.message || e).split('\n')[0]);
  } finally {
    await browser.close();
    await share.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
