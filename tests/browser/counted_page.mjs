// The download page with counts that need plural forms, and a share too big to write out at
// once: its first rows come with the page, the rest are drawn by the script, and every row
// still copies and downloads.
//
// Usage: node counted_page.mjs PATH/TO/ferrybox-share
// Exits 1 on any failure, 77 when playwright-core or chromium is missing.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, chromiumOrSkip, startShare } from './share_process.mjs';

const BIG = 1500;

const serverPath = process.argv[2];
const chromium = await chromiumOrSkip();

let passed = 0;
let failed = 0;
function checkEqual(name, got, want) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g === w) {
    passed++;
    console.log(`ok   ${name}`);
  } else {
    failed++;
    console.log(`FAIL ${name}: got ${g}, want ${w}`);
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-counted-'));
const shares = [];
let browser;
const pageErrors = [];
const watchdog = setTimeout(() => {
  console.log('FAIL whole run finishes within 150 s');
  for (const s of shares) s.proc.kill('SIGKILL');
  process.exit(1);
}, 150_000);

function makeFiles(sub, names) {
  const d = path.join(dir, sub);
  fs.mkdirSync(d);
  return names.map((n, i) => {
    const p = path.join(d, n);
    fs.writeFileSync(p, `file ${i} ${n}\n`);
    return p;
  });
}

async function open(base, locale) {
  const context = await browser.newContext({ locale, acceptDownloads: true,
                                             permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(base);
  return { context, page };
}

try {
  browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true, timeout: 60_000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });

  // One item: every language words its count by its own plural rules.
  const one = await startShare(serverPath, makeFiles('one', ['only.txt']), path.join(dir, 'one'));
  shares.push(one);
  const ONE = { 'en-US': '1 file', fr: '1 fichier', 'pt-BR': '1 arquivo', ar: 'ملف واحد', hi: '1 फ़ाइल', 'zh-CN': '共 1 个文件' };
  for (const [locale, want] of Object.entries(ONE)) {
    const { context, page } = await open(one.base, locale);
    checkEqual(`one item in ${locale}`, await page.textContent('.cnt'), want);
    await context.close();
  }

  // A big share, with an Android package among the rows drawn by the script.
  const names = Array.from({ length: BIG }, (_, i) => `item-${String(i).padStart(5, '0')}${i === 1200 ? '.apk' : '.txt'}`);
  const big = await startShare(serverPath, makeFiles('big', names), path.join(dir, 'big'));
  shares.push(big);
  const { context, page } = await open(big.base, 'ar');
  await page.waitForFunction((n) => document.querySelectorAll('tbody tr').length === n, BIG, { timeout: 30_000 });
  const seen = await page.evaluate(() => ({
    count: document.querySelector('.cnt').textContent,
    names: [...document.querySelectorAll('.nm')].map((e) => e.textContent),
    titles: [...document.querySelectorAll('.nm')].every((e) => e.title === e.textContent),
    apk: !!document.querySelectorAll('tbody tr')[1200].querySelector('.fi svg'),
    buttons: [...document.querySelectorAll('tbody tr')].every((tr) =>
      tr.querySelector('.cp').textContent === 'نسخ' && tr.querySelector('.dlbtn').textContent === 'تنزيل'),
  }));
  checkEqual('big share: count in Arabic (many form)', seen.count, `${BIG} ملف`);
  checkEqual('big share: every row, in order', seen.names, names);
  checkEqual('big share: titles carry the names', seen.titles, true);
  checkEqual('big share: the Android icon in a drawn row', seen.apk, true);
  checkEqual('big share: drawn rows are translated', seen.buttons, true);

  await page.click('.actall');
  const copied = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
  checkEqual('big share: copy all gives every link in order', copied,
             names.map((n, i) => `${big.base}f/${i}/${encodeURIComponent(n)}`));

  const rows = await page.$$('tbody tr');
  const [download] = await Promise.all([page.waitForEvent('download'), (await rows[1400].$('.dlbtn')).click()]);
  const saved = path.join(dir, 'saved');
  await download.saveAs(saved);
  checkEqual('big share: a drawn row downloads its own file', fs.readFileSync(saved, 'utf8'), `file 1400 ${names[1400]}\n`);
  await context.close();

  checkEqual('no script error', pageErrors, []);
} catch (e) {
  failed++;
  console.log(`FAIL harness: ${e && e.message ? e.message.split('\n')[0] : e}`);
} finally {
  clearTimeout(watchdog);
  if (browser) await browser.close().catch(() => {});
  for (const s of shares) await s.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
