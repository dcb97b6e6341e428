// Opens a running share's download page in Debian's chromium, headless, and checks what a
// receiver meets: the page in several browser languages, the copy buttons, downloads and a
// hostile file name.
//
// Usage: node download_page.mjs PATH/TO/ferrybox-share
// Prints one line per check, then "N passed, M failed"; exits 1 on any failure, 77 when
// playwright-core or chromium is missing outside the test command (CTest reports that as skipped).
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, chromiumOrSkip, startShare } from './share_process.mjs';

const HOSTILE = `<img src=x onerror=alert(1)>&"'.txt`;

const serverPath = process.argv[2];
if (!serverPath) {
  console.error('usage: node download_page.mjs PATH/TO/ferrybox-share');
  process.exit(2);
}
const chromium = await chromiumOrSkip();

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok   ${name}`);
  } else {
    failed++;
    console.log(`FAIL ${name}${detail ? ': ' + detail : ''}`);
  }
  return ok;
}
function checkEqual(name, got, want) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  return check(name, g === w, `got ${g}, want ${w}`);
}
// One scenario's exception is one failed line; the others still run.
async function scenario(name, body) {
  try {
    await body();
  } catch (e) {
    check(name, false, String(e && e.message ? e.message.split('\n')[0] : e));
  }
}

// Files to share, in the order given to the server. The binary one spans several
// transfer pieces and has a name that needs percent-encoding.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-browser-'));
const files = [
  { name: 'notes.txt', bytes: Buffer.from('hello from ferrybox\n') },
  { name: 'Q3 report é+%.pdf', bytes: crypto.randomBytes(700 * 1024) },
  { name: HOSTILE, bytes: Buffer.from('hostile but harmless\n') },
];
for (const f of files) {
  f.path = path.join(dir, f.name);
  fs.writeFileSync(f.path, f.bytes);
}

let share;
let server;
let browser;
async function cleanup() {
  if (browser) await browser.close().catch(() => {});
  if (share && !share.exited()) server.kill('SIGKILL');
  fs.rmSync(dir, { recursive: true, force: true });
}
const watchdog = setTimeout(async () => {
  check('whole run finishes within 150 s', false, 'timed out');
  await cleanup();
  process.exit(1);
}, 150_000);

async function startServer() {
  share = await startShare(serverPath, files.map((f) => f.path), dir);
  server = share.proc;
  return share.base;
}

function stopServer() {
  return share.stop();
}

const dialogs = [];
const pageErrors = [];
async function openPage(base, options = {}, initScript = null) {
  const context = await browser.newContext(options);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  page.on('dialog', async (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    await d.dismiss().catch(() => {});
  });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const response = await page.goto(base);
  check(`page answers 200 (${options.locale ?? 'default'})`, response && response.status() === 200,
        `status ${response && response.status()}`);
  return { context, page };
}

// What the row buttons should copy: the page's own address plus f/ID/NAME.
async function expectedUrls(page, base) {
  const rows = await page.$$eval('.dlbtn', (bs) => bs.map((b) => ({ id: b.dataset.id, name: b.dataset.name })));
  return rows.map((r) => `${base}f/${r.id}/${encodeURIComponent(r.name)}`);
}

async function fetchBytes(context, url) {
  const r = await context.request.get(url);
  return { status: r.status(), body: await r.body() };
}

const LOCALES = [
  { locale: 'en-US', lang: 'en', dir: 'ltr', th: ['File', 'Size', 'Action'], count: '3 files',
    copy: 'Copy', download: 'Download', copyAll: '📋 Copy all links' },
  { locale: 'zh-TW', lang: 'zh', dir: 'ltr', th: ['文件名', '大小', '操作'], count: '共 3 个文件',
    copy: '复制', download: '下载', copyAll: '📋 复制全部下载链接' },
  { locale: 'pt-BR', lang: 'pt', dir: 'ltr', th: ['Arquivo', 'Tamanho', 'Ação'], count: '3 arquivos',
    copy: 'Copiar', download: 'Baixar', copyAll: '📋 Copiar todos os links' },
  { locale: 'de-DE', lang: 'en', dir: 'ltr', th: ['File', 'Size', 'Action'], count: '3 files',
    copy: 'Copy', download: 'Download', copyAll: '📋 Copy all links' },
  { locale: 'ar', lang: 'ar', dir: 'rtl', th: ['الملف', 'الحجم', 'الإجراء'], count: '3 ملفات',
    copy: 'نسخ', download: 'تنزيل', copyAll: '📋 نسخ كل الروابط' },
];

// Records every text the page hands to the clipboard, by either path of copyText.
const RECORD_COPIES = () => {
  window.__copied = [];
  if (navigator.clipboard && navigator.clipboard.writeText) {
    const write = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (t) => {
      window.__copied.push(t);
      return write(t);
    };
  }
  document.addEventListener('copy', () => {
    const el = document.activeElement;
    const text = el && typeof el.value === 'string'
      ? el.value.substring(el.selectionStart, el.selectionEnd)
      : String(getSelection());
    window.__copied.push(text);
  }, true);
};
// As on a LAN address over plain http, which is no secure context: no async clipboard.
const HIDE_ASYNC_CLIPBOARD = () => {
  Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
};

// The notice follows the clipboard's promise, so it may show a moment after the copy itself.
async function noticeOf(page, button, want) {
  await page.waitForFunction(([b, w]) => b.textContent === w, [button, want], { timeout: 1000 }).catch(() => {});
  return button.textContent();
}

async function copyChecks(page, base, context, label) {
  const urls = await expectedUrls(page, base);
  checkEqual(`${label}: one Copy and one Download per item`, urls.length, files.length);
  const copyButtons = await page.$$('.cp');
  for (let i = 0; i < copyButtons.length; i++) {
    const before = await page.evaluate(() => window.__copied.length);
    await copyButtons[i].click();
    await page.waitForFunction((n) => window.__copied.length > n, before, { timeout: 3000 });
    const copied = await page.evaluate(() => window.__copied[window.__copied.length - 1]);
    checkEqual(`${label}: Copy of row ${i + 1} copies its absolute URL`, copied, urls[i]);
    checkEqual(`${label}: Copy of row ${i + 1} shows the copied notice`,
               await noticeOf(page, copyButtons[i], '✓ Copied'), '✓ Copied');
  }
  await page.waitForFunction(() => [...document.querySelectorAll('.cp')].every((b) => b.textContent === 'Copy'),
                             null, { timeout: 3000 });
  check(`${label}: Copy buttons get their text back`, true);

  const before = await page.evaluate(() => window.__copied.length);
  await page.click('.actall');
  await page.waitForFunction((n) => window.__copied.length > n, before, { timeout: 3000 });
  const all = await page.evaluate(() => window.__copied[window.__copied.length - 1]);
  checkEqual(`${label}: Copy all links copies every URL, one per line`, all, urls.join('\n'));
  checkEqual(`${label}: Copy all links shows the count`,
             await noticeOf(page, await page.$('.actall'), '✓ Copied 3 links'), '✓ Copied 3 links');
  await page.waitForFunction(() => document.querySelector('.actall').textContent === '📋 Copy all links',
                             null, { timeout: 3000 });
  check(`${label}: Copy all links gets its text back`, true);
  checkEqual(`${label}: the copy helper leaves no text area behind`,
             await page.$$eval('textarea', (t) => t.length), 0);

  for (let i = 0; i < urls.length; i++) {
    const { status, body } = await fetchBytes(context, urls[i]);
    check(`${label}: copied URL of row ${i + 1} serves ${JSON.stringify(files[i].name)}`,
          status === 200 && body.equals(files[i].bytes), `status ${status}, ${body.length} bytes`);
  }
}

let base;
try {
  base = await startServer();
  check('server prints its local link', true);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    // Playwright itself passes a fresh temporary --user-data-dir and refuses one in args.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });

  for (const want of LOCALES) {
    await scenario(`page in ${want.locale}`, async () => {
      const { context, page } = await openPage(base, { locale: want.locale });
      const seen = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        dir: getComputedStyle(document.body).direction,
        title: document.title,
        th: [...document.querySelectorAll('th')].map((e) => e.textContent),
        count: document.querySelector('.cnt').textContent,
        copy: [...new Set([...document.querySelectorAll('.cp')].map((e) => e.textContent))],
        download: [...new Set([...document.querySelectorAll('.dlbtn')].map((e) => e.textContent))],
        copyAll: document.querySelector('.actall').textContent,
        untranslated: [...document.querySelectorAll('[data-i18n]')]
          .filter((e) => /\{n\}/.test(e.textContent)).length,
      }));
      const tag = `${want.locale}:`;
      checkEqual(`${tag} document language`, seen.lang, want.lang);
      checkEqual(`${tag} text direction`, seen.dir, want.dir);
      checkEqual(`${tag} title`, seen.title, 'Ferrybox');
      checkEqual(`${tag} column heads`, seen.th, want.th);
      checkEqual(`${tag} item count`, seen.count, want.count);
      checkEqual(`${tag} Copy buttons`, seen.copy, [want.copy]);
      checkEqual(`${tag} Download buttons`, seen.download, [want.download]);
      checkEqual(`${tag} Copy all links button`, seen.copyAll, want.copyAll);
      checkEqual(`${tag} no placeholder left`, seen.untranslated, 0);
      if (process.env.FERRYBOX_SHOTS)
        await page.screenshot({ path: path.join(process.env.FERRYBOX_SHOTS, `page-${want.locale}.png`), fullPage: true });
      await context.close();
    });
  }

  await scenario('hostile name', async () => {
    const { context, page } = await openPage(base, { locale: 'en-US' });
    const rows = await page.$$eval('tbody tr', (trs) => trs.map((tr) => ({
      text: tr.querySelector('.nm').textContent,
      title: tr.querySelector('.nm').getAttribute('title'),
      names: [...tr.querySelectorAll('button')].map((b) => b.dataset.name),
    })));
    checkEqual('rows list the items in order, by name', rows.map((r) => r.text), files.map((f) => f.name));
    const hostile = rows[2] || {};
    checkEqual('hostile name shows as text', hostile.text, HOSTILE);
    checkEqual('hostile name survives in the title attribute', hostile.title, HOSTILE);
    checkEqual('hostile name survives in both data-name attributes', hostile.names, [HOSTILE, HOSTILE]);
    checkEqual('hostile name makes no element', await page.$$eval('img, [onerror]', (e) => e.length), 0);
    await context.close();
  });

  await scenario('copy with the async clipboard', async () => {
    const { context, page } = await openPage(base, { locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] },
                                             RECORD_COPIES);
    check('127.0.0.1 offers the async clipboard', await page.evaluate(() => !!navigator.clipboard));
    await copyChecks(page, base, context, 'async clipboard');
    // The recorder only listens; the text must also have reached the real clipboard.
    const onClipboard = await page.evaluate(() => navigator.clipboard.readText());
    checkEqual('async clipboard: the system clipboard holds the links', onClipboard, (await expectedUrls(page, base)).join('\n'));
    await context.close();
  });

  await scenario('copy with the text area fallback', async () => {
    const context = await browser.newContext({ locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] });
    await context.addInitScript(HIDE_ASYNC_CLIPBOARD);
    await context.addInitScript(RECORD_COPIES);
    const page = await context.newPage();
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(base);
    check('fallback: the async clipboard is hidden', await page.evaluate(() => navigator.clipboard === undefined));
    await copyChecks(page, base, context, 'fallback');
    await context.close();
  });

  await scenario('downloads', async () => {
    const { context, page } = await openPage(base, { locale: 'en-US', acceptDownloads: true });
    const urls = await expectedUrls(page, base);
    const buttons = await page.$$('.dlbtn');
    for (let i = 0; i < buttons.length; i++) {
      const f = files[i];
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10_000 }), buttons[i].click()]);
      const saved = path.join(dir, `saved-${i}`);
      await download.saveAs(saved);
      checkEqual(`download of row ${i + 1} fetches its file URL`, download.url(), urls[i]);
      check(`download of row ${i + 1} saves the same bytes`, fs.readFileSync(saved).equals(f.bytes),
            `${fs.statSync(saved).size} bytes, want ${f.bytes.length}`);
      const suggested = download.suggestedFilename();
      if (f.name === HOSTILE) {
        // Chromium swaps characters that are illegal in Windows file names for "_".
        checkEqual(`download of row ${i + 1} keeps the name, as far as the browser allows`,
                   suggested, f.name.replace(/[<>"]/g, '_'));
      } else {
        checkEqual(`download of row ${i + 1} is saved under its own name`, suggested, f.name);
      }
    }
    await context.close();
  });

  await scenario('narrow screen', async () => {
    const { context, page } = await openPage(base, { locale: 'en-US', viewport: { width: 360, height: 740 } });
    const seen = await page.evaluate(() => ({
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      wrap: getComputedStyle(document.querySelector('.nm')).whiteSpace,
      margin: getComputedStyle(document.querySelector('.wrap')).marginLeft,
    }));
    checkEqual('narrow screen: no sideways scrolling', seen.overflow, 0);
    checkEqual('narrow screen: names wrap', seen.wrap, 'normal');
    checkEqual('narrow screen: the card loses its margin', seen.margin, '0px');
    if (process.env.FERRYBOX_SHOTS)
      await page.screenshot({ path: path.join(process.env.FERRYBOX_SHOTS, 'page-narrow.png'), fullPage: true });
    await context.close();
  });

  checkEqual('no dialog opened on any page', dialogs, []);
  checkEqual('no script error on any page', pageErrors, []);

  await browser.close();
  browser = null;
  const exit = await stopServer();
  check('server exits 0 on SIGTERM', exit && exit.code === 0,
        exit ? `exit ${exit.code ?? exit.signal}` : 'still running 5 s after SIGTERM');
} catch (e) {
  check('harness', false, String(e && e.message ? e.message.split('\n')[0] : e));
} finally {
  clearTimeout(watchdog);
  await cleanup();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
