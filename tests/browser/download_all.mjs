// "Download all" on the download page in Debian's chromium, headless: the button shows from two
// items on, speaks the page's language, and the file the browser saves opens as a ZIP archive
// with every item under the name the page shows.
//
// Usage: node download_all.mjs PATH/TO/ferrybox-share
// Exits 1 on any failure, 77 when playwright-core or chromium is missing.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, chromiumOrSkip, startShare } from './share_process.mjs';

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

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-all-'));
const shares = [];
let browser;
const pageErrors = [];
const watchdog = setTimeout(() => {
  console.log('FAIL whole run finishes within 150 s');
  for (const s of shares) s.proc.kill('SIGKILL');
  process.exit(1);
}, 150_000);

// [relative path, bytes]; the same name in two folders is one of the archive's duplicates.
function makeFiles(sub, entries) {
  return entries.map(([rel, bytes]) => {
    const p = path.join(dir, sub, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, bytes);
    return p;
  });
}

// What Python's zipfile finds in an archive: every CRC checked, each entry's name and hash.
function readZip(file) {
  const script = `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "entries": [[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]}))
`;
  const r = spawnSync('python3', ['-c', script, file], { encoding: 'utf8' });
  if (r.status !== 0) return { error: r.stderr };
  return JSON.parse(r.stdout);
}

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

async function open(base, locale) {
  const context = await browser.newContext({ locale, acceptDownloads: true });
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

  const entries = [
    ['notes.txt', Buffer.from('hello from ferrybox\n')],
    ['Q3 report é+%.pdf', crypto.randomBytes(700 * 1024)],
    ['报告/数据.csv', Buffer.from('a,b\n1,2\n')],
    ['other/notes.txt', Buffer.from('a second notes.txt\n')],
  ];
  const share = await startShare(serverPath, makeFiles('four', entries), path.join(dir, 'four'));
  shares.push(share);
  const code = share.base.split('/').at(-2);

  const { context, page } = await open(share.base, 'en-US');
  const button = await page.$('.dlall');
  checkEqual('the button shows with four items', !!button, true);
  checkEqual('its text', await button.textContent(), '📦 Download all (ZIP)');
  checkEqual('its label for screen readers', await button.getAttribute('aria-label'),
             'Download all files as one ZIP archive');
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30_000 }), button.click()]);
  checkEqual('the browser saves it under the share name', download.suggestedFilename(), `ferrybox-${code}.zip`);
  const saved = path.join(dir, 'saved.zip');
  await download.saveAs(saved);
  checkEqual('it was downloaded completely', await download.failure(), null);
  const unzip = spawnSync('unzip', ['-t', '-qq', saved], { encoding: 'utf8' });
  checkEqual('unzip -t finds no error', unzip.status, 0);
  const found = readZip(saved);
  checkEqual('zipfile finds no bad CRC', found.bad, null);
  checkEqual('every item, under the names the page shows, in order', found.entries, [
    ['notes.txt', sha(entries[0][1])],
    ['Q3 report é+%.pdf', sha(entries[1][1])],
    ['数据.csv', sha(entries[2][1])],
    ['notes (2).txt', sha(entries[3][1])],
  ]);
  const pageNames = await page.$$eval('.nm', (els) => els.map((e) => e.textContent));
  checkEqual('the page shows the same names, duplicates aside', pageNames,
             ['notes.txt', 'Q3 report é+%.pdf', '数据.csv', 'notes.txt']);
  await context.close();

  // The page's language, for the text and for the label.
  const WANT = {
    fr: ['📦 Tout télécharger (ZIP)', 'Télécharger tous les fichiers dans une seule archive ZIP'],
    ar: ['📦 تنزيل الكل (ZIP)', 'تنزيل كل الملفات في أرشيف ZIP واحد'],
    'zh-CN': ['📦 全部下载 (ZIP)', '将全部文件打包成一个 ZIP 压缩包下载'],
  };
  for (const [locale, [text, label]] of Object.entries(WANT)) {
    const opened = await open(share.base, locale);
    const b = await opened.page.$('.dlall');
    checkEqual(`${locale}: text and label`, [await b.textContent(), await b.getAttribute('aria-label')], [text, label]);
    await opened.context.close();
  }

  // One item: the archive would only be the item again, so there is no button.
  const one = await startShare(serverPath, makeFiles('one', [['only.txt', 'just one\n']]), path.join(dir, 'one'));
  shares.push(one);
  const single = await open(one.base, 'en-US');
  checkEqual('no button for one item', await single.page.$('.dlall'), null);
  checkEqual('copy all is still there', !!(await single.page.$('.actall')), true);
  await single.context.close();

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
