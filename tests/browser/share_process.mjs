// Starts the real share command on some files and finds its local link.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// Settings of this run only, in `dir`: the relay host is a closed loopback port, so nothing
// leaves the machine. Resolves to { base, proc, exited() , stop() }; with `publicLink`, once the
// share also printed its public link (arguments with --server), which it then holds as `link`.
export function startShare(serverPath, filePaths, dir, { publicLink = false } = {}) {
  return new Promise((resolve, reject) => {
    const config = path.join(dir, 'config');
    fs.mkdirSync(path.join(config, 'Ferrybox'), { recursive: true });
    fs.writeFileSync(path.join(config, 'Ferrybox', 'Ferrybox.conf'), '[General]\nserver_host=127.0.0.1:9\n');
    const proc = spawn(serverPath, filePaths, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, XDG_CONFIG_HOME: config },
    });
    let exited = null;
    let out = '';
    let err = '';
    const stop = () => new Promise((done) => {
      if (exited) return done(exited);
      const timer = setTimeout(() => done(null), 5_000);
      proc.once('exit', (code, signal) => {
        clearTimeout(timer);
        done({ code, signal });
      });
      proc.kill('SIGTERM');
    });
    const wanted = publicLink ? '"Local link:" and "Public link:" lines' : '"Local link:" line';
    const timer = setTimeout(() => reject(new Error(`no ${wanted} within 15 s; output: ${out}${err}`)), 15_000);
    proc.stdout.on('data', (d) => {
      out += d;
      // Whatever address the server publishes, the browser talks to loopback only.
      const m = out.match(/Local link:\s*http:\/\/\S+?:(\d+)\/([^/\s]+)\//);
      const link = out.match(/^Public link:\s*(\S+)/m);
      if (m && (link || !publicLink)) {
        clearTimeout(timer);
        resolve({ base: `http://127.0.0.1:${m[1]}/${m[2]}/`, link: link && link[1], proc, stop, exited: () => exited });
      }
    });
    proc.stderr.on('data', (d) => (err += d));
    proc.on('error', (e) => reject(e));
    proc.on('exit', (code, signal) => {
      exited = { code, signal };
      clearTimeout(timer);
      reject(new Error(`server exited early (${code ?? signal}): ${err.trim()}`));
    });
  });
}

export const CHROMIUM = process.env.FERRYBOX_CHROMIUM || '/usr/bin/chromium';

// Something the test needs is not installed. Under the test command (FERRYBOX_REQUIRE_TOOLS=1),
// which installs everything, that fails the test; elsewhere it exits as skipped (77).
export function missing(what) {
  if (process.env.FERRYBOX_REQUIRE_TOOLS === '1') {
    console.log(`FAIL: ${what}`);
    process.exit(1);
  }
  console.log(`SKIP: ${what}`);
  process.exit(77);
}

// One of playwright-core's browser types, or missing() without it or without the browser at path.
async function browserTypeOrSkip(type, path, debianPackage) {
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch {
    missing('playwright-core is not installed; run tests/browser/install.sh');
  }
  if (!fs.existsSync(path))
    missing(`no browser at ${path} (Debian package ${debianPackage})`);
  return playwright[type];
}

// playwright-core's chromium, or missing() without it or without the browser.
export async function chromiumOrSkip() {
  return browserTypeOrSkip('chromium', CHROMIUM, 'chromium');
}

export const FIREFOX = process.env.FERRYBOX_FIREFOX || '/usr/bin/firefox-esr';

// Debian's own Firefox ESR, driven by playwright-core over WebDriver BiDi (no patched build).
export async function firefoxOrSkip() {
  const firefox = await browserTypeOrSkip('firefox', FIREFOX, 'firefox-esr');
  return {
    launch: () => firefox.launch({ executablePath: FIREFOX, channel: 'moz-firefox', headless: true, timeout: 60_000 }),
  };
}
