// How long a receiver waits for the download page of a big share, against the same page for a
// small one (the anchor) in the same run: Debian's chromium, headless, loopback only.
//
// Usage: node bench/page_bench.mjs [--bin PATH/TO/ferrybox-share] [--items N] [--rounds R]
// Prints per size: page bytes, server answer time, the browser's first and largest contentful
// paint, every row drawn (medians of R rounds), and the big/small ratios.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startShare } from '../tests/browser/share_process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const bin = arg('--bin', process.env.FERRYBOX_SHARE || path.join(here, '../build/dev/bin/ferrybox-share'));
const big = Number(arg('--items', 10000));
const rounds = Number(arg('--rounds', 5));
const small = 10;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-page-bench-'));

async function measure(browser, count) {
  const files = path.join(dir, `f${count}`);
  fs.mkdirSync(files);
  const paths = Array.from({ length: count }, (_, i) => {
    const p = path.join(files, `IMG_${String(i).padStart(5, '0')}.jpg`);
    fs.writeFileSync(p, 'x');
    return p;
  });
  const share = await startShare(bin, paths, path.join(dir, `s${count}`));
  const figures = { bytes: 0, answer: [], first: [], largest: [], all: [], what: '' };
  try {
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      const res = await fetch(share.base);
      const body = await res.arrayBuffer();
      figures.answer.push(performance.now() - t0);
      figures.bytes = body.byteLength;

      const context = await browser.newContext();
      const page = await context.newPage();
      const start = performance.now();
      await page.goto(share.base, { waitUntil: 'commit' });
      await page.waitForFunction((n) => document.querySelectorAll('tbody tr').length === n, count, { timeout: 120_000 });
      figures.all.push(performance.now() - start);
      // The browser's own record of when the rows first reached the screen (its clock starts
      // with the navigation): the first contentful paint, and the largest one with what it was.
      const paint = await page.evaluate(() => new Promise((done) => {
        const fcp = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
        new PerformanceObserver((list) => {
          const last = list.getEntries().at(-1);
          done({ fcp: fcp ? fcp.startTime : NaN, lcp: last.startTime, what: last.element ? last.element.tagName : '' });
        }).observe({ type: 'largest-contentful-paint', buffered: true });
      }));
      figures.first.push(paint.fcp);
      figures.largest.push(paint.lcp);
      figures.what = paint.what;
      await context.close();
    }
  } finally {
    await share.stop();
  }
  return { bytes: figures.bytes, answer: median(figures.answer), first: median(figures.first),
           largest: median(figures.largest), all: median(figures.all), what: figures.what };
}

const browser = await chromium.launch({
  executablePath: process.env.FERRYBOX_CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const a = await measure(browser, small);
  const b = await measure(browser, big);
  const f = (x) => x.toFixed(1).padStart(8);
  console.log(`items        bytes   answer_ms  first_paint_ms  largest_paint_ms  all_rows_ms   (medians of ${rounds})`);
  for (const [n, m] of [[small, a], [big, b]])
    console.log(`${String(n).padStart(5)} ${String(m.bytes).padStart(12)} ${f(m.answer)}   ${f(m.first)}        ${f(m.largest)} (${m.what})  ${f(m.all)}`);
  console.log(`ratio ${big}/${small}: first paint ${(b.first / a.first).toFixed(2)}, largest paint ${(b.largest / a.largest).toFixed(2)}, ` +
              `all rows ${(b.all / a.all).toFixed(2)}, answer ${(b.answer / a.answer).toFixed(2)}, bytes ${(b.bytes / a.bytes).toFixed(1)}`);
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
