// Screenshots of the upload page for the docs: a desktop and a phone, in English, Chinese and
// Arabic, each after one file was sent and one refused.
//
// Usage: node upload_shots.mjs PATH/TO/ferrybox-share OUT_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromiumOrSkip, CHROMIUM, startShare } from './share_process.mjs';

const [serverPath, out] = process.argv.slice(2);
const chromium = await chromiumOrSkip();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrybox-upload-shots-'));
const src = path.join(dir, 'src');
fs.mkdirSync(src);
const sent = path.join(src, 'Quarterly report.pdf');
fs.writeFileSync(sent, Buffer.alloc(180_000, 7));
fs.mkdirSync(out, { recursive: true });

const share = await startShare(serverPath, ['--receive', path.join(dir, 'inbox'), '--accept-all'], dir);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  for (const locale of ['en', 'zh', 'ar']) {
    for (const [form, viewport] of [['desktop', { width: 1100, height: 620 }], ['phone', { width: 390, height: 760 }]]) {
      const context = await browser.newContext({ viewport, locale });
      const page = await context.newPage();
      await page.goto(share.base);
      await page.setInputFiles('#input', [sent]);
      await page.waitForFunction(() => [...document.querySelectorAll('.f')].some((e) => e.dataset.state === 'sent'),
                                 null, { timeout: 30_000 });
      // The bars ease to their width; the picture is taken once they are there.
      await page.waitForFunction(() => [...document.querySelectorAll('.bar>div')]
        .every((b) => b.getBoundingClientRect().width >= b.parentElement.getBoundingClientRect().width - 0.5));
      const file = path.join(out, `upload_page_${form}_${locale}.png`);
      await page.screenshot({ path: file });
      console.log(`wrote ${file}`);
      await context.close();
    }
  }
} finally {
  await browser.close();
  await share.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
