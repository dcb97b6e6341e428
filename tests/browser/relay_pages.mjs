// A receiver on the public side, in Debian's chromium, headless: the printed public link opens
// the share's page in the browser's language and a download saves the right bytes; the relay's
// device list shows the sharing device, refuses a wrong access code and opens the share with
// the right one. The relay and the share run already (tests/e2e/relay_test.py, case browser,
// starts them in a network namespace of its own).
//
// Usage: node relay_pages.mjs PUBLIC_LINK SHARE_CODE DEVICE_NAME FILE
// Prints one line per check; exits 1 on any failure, 77 without playwright-core or chromium.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, chromiumOrSkip } from './share_process.mjs';

const [link, shareCode, device, file] = process.argv.slice(2);
if (!file) {
  console.error('usage: node relay_pages.mjs PUBLIC_LINK SHARE_CODE DEVICE_NAME FILE');
  process.exit(2);
}
const chromium = await chromiumOrSkip();

let failed = 0;
function check(name, ok, detail = '') {
  if (!ok) failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${!ok && detail ? ': ' + detail : ''}`);
  return ok;
}
async function scenario(name, body) {
  try {
    await body();
  } catch (e) {
    check(name, false, String(e && e.message ? e.message.split('\n')[0] : e));
  }
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const want = fs.readFileSync(file);
const fileName = path.basename(file);
const origin = new URL(link).origin;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-relay-browser-'));

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  timeout: 60_000,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  await scenario('public link in French', async () => {
    const context = await browser.newContext({ locale: 'fr-FR', acceptDownloads: true });
    const page = await context.newPage();
    const response = await page.goto(link, { waitUntil: 'load', timeout: 15_000 });
    check('public link answers 200', response && response.status() === 200, `status ${response && response.status()}`);
    check('the link lands on the share page', page.url() === `${origin}/d/${link.split('/').pop()}/`, page.url());
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      th: [...document.querySelectorAll('th')].map((e) => e.textContent),
      download: [...new Set([...document.querySelectorAll('.dlbtn')].map((e) => e.textContent))],
      names: document.body.textContent,
      links: [...document.querySelectorAll('a[href]')].map((a) => a.href),
    }));
    check('page in French', seen.lang === 'fr' && seen.th[0] === 'Fichier' && seen.download.includes('Télécharger'),
          JSON.stringify(seen));
    check('the page lists the file', seen.names.includes(fileName));
    check('the page never shows the share code', !seen.names.includes(shareCode));
    // The product's own site may be linked; a file link or an address of the sharer's network may not.
    const lan = seen.links.filter((h) => !h.startsWith(origin + '/') && (/\/f\/\d+/.test(h) || /^https?:\/\/(\d|\[)/.test(h)));
    check('no link on the page leads into the sharer\'s network', lan.length === 0, lan.join(' '));

    const button = await page.$('.dlbtn');
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 15_000 }), button.click()]);
    const saved = path.join(dir, 'saved');
    await download.saveAs(saved);
    check('the download comes through the relay', download.url().startsWith(`${origin}/d/`), download.url());
    const got = fs.readFileSync(saved);
    check('the download saves the same bytes', sha256(got) === sha256(want), `${got.length} bytes, want ${want.length}`);
    await context.close();
  });

  await scenario('device list and access code', async () => {
    const context = await browser.newContext({ locale: 'fr-FR' });
    const page = await context.newPage();
    const response = await page.goto(origin + '/', { waitUntil: 'load', timeout: 15_000 });
    check('device list answers 200', response && response.status() === 200);
    const entry = page.locator('button.dev', { hasText: device });
    check('the device is listed', (await entry.count()) === 1, await page.content());
    check('the list is in French', (await page.textContent('h1')).includes('Appareils qui partagent sur votre réseau'));
    await entry.click();
    await page.waitForSelector('#prompt', { state: 'visible', timeout: 5_000 });
    check('the prompt asks for the access code', (await page.textContent('#pt')) === 'Saisissez le code d’accès');

    await page.fill('#code', 'zzzz9999');
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('err').textContent !== '', null, { timeout: 5_000 });
    check('a wrong code shows the error', (await page.textContent('#err')) === 'Code incorrect, veuillez réessayer',
          await page.textContent('#err'));
    check('a wrong code stays on the list', page.url() === origin + '/');

    await page.fill('#code', shareCode.toUpperCase());
    await Promise.all([page.waitForURL(/\/d\/[^/]+\/$/, { timeout: 10_000 }), page.click('#go')]);
    check('the right code opens the share page', (await page.textContent('body')).includes(fileName), page.url());
    check('the share page is the public link\'s', page.url() === `${origin}/d/${link.split('/').pop()}/`, page.url());
    await context.close();
  });
} finally {
  await browser.close().catch(() => {});
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
