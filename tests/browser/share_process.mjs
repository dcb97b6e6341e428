// Starts the real share command on some files and finds its local link.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// Settings of this run only, in `dir`: the relay host is a closed loopback port, so nothing
// leaves the machine. Resolves to { base, proc, exited() , stop() }.
export function startShare(serverPath, filePaths, dir) {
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
    const timer = setTimeout(() => reject(new Error(`no "Local link:" line within 15 s; output: ${out}${err}`)), 15_000);
    proc.stdout.on('data', (d) => {
      out += d;
      // Whatever address the server publishes, the browser talks to loopback only.
      const m = out.match(/Local link:\s*http:\/\/\S+?:(\d+)\/([^/\s]+)\//);
      if (m) {
        clearTimeout(timer);
        resolve({ base: `http://127.0.0.1:${m[1]}/${m[2]}/`, proc, stop, exited: () => exited });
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

// playwright-core's chromium; without it or without the browser the test exits as skipped (77).
export async function chromiumOrSkip() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    console.log('SKIP: playwright-core is not installed; run tests/browser/install.sh');
    process.exit(77);
  }
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`SKIP: no browser at ${CHROMIUM}; install Debian's chromium`);
    process.exit(77);
  }
  return chromium;
}
