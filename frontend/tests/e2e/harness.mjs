// What every browser run of the built page shares: the dist served on
// 127.0.0.1 under the program's script policy, Debian's Chromium launched
// through playwright-core with a fake shell bridge injected before any page
// script, screenshots, the check log and the teardown.
//
// A script calls runE2E once; it parses DIST_DIR OUT_DIR from the command
// line and exits with the result.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

/** What the shell answers at start-up, for fake bridges that need nothing else of it. */
export const SHELL_REPLIES = {
  'plugin:window|show': null,
  'plugin:app|version': '0.5.0',
  'plugin:updater|check': null,
  'plugin:log|log': null,
  list_drives: [],
  get_os_version: 'Debian GNU/Linux 12',
};

let passed = 0;
let failed = 0;

export async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n    ${String(e?.message ?? e).split('\n').join('\n    ')}`);
  }
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}

export async function until(what, fn, timeout = 15_000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what}: not reached within ${timeout} ms (last ${JSON.stringify(last)})`);
}

// The program's policy: scripts only from the page's origin plus the bundle's hash.
function scriptPolicy(dist) {
  const bundleHash = createHash('sha256').update(readFileSync(join(dist, 'assets/index.js'))).digest('base64');
  return [
    "default-src 'self'",
    `script-src 'self' 'sha256-${bundleHash}'`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    "img-src 'self' data:",
    "connect-src 'self'",
    "object-src 'none'",
  ].join('; ');
}

// Unknown paths get index.html, as in the program; `missing` lists them.
async function serveDist(dist) {
  const policy = scriptPolicy(dist);
  const missing = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = normalize(join(dist, decodeURIComponent(url.pathname)));
    if (!file.startsWith(normalize(dist))) {
      res.writeHead(403).end();
      return;
    }
    if (!existsSync(file) || statSync(file).isDirectory()) {
      if (url.pathname !== '/') missing.push(url.pathname);
      file = join(dist, 'index.html');
    }
    const type = MIME[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, missing, origin: `http://127.0.0.1:${server.address().port}` };
}

// Runs `body` against a fresh browser profile with `bridge(bridgeArg)` as the
// page's shell. `bridge` is serialised into the page, so it must not use
// anything from this module. The body gets:
//   page, origin, outDir
//   shot(file)    a screenshot into OUT_DIR
//   problems      console errors, page errors and failed requests so far
//   missing       paths the server answered with index.html
//   consoleLines  every console message as {type, text}
export async function runE2E({ script, timeoutMs, bridge, bridgeArg }, body) {
  const [dist, outDir] = process.argv.slice(2);
  if (!dist || !outDir) {
    console.error(`usage: ${script} DIST_DIR OUT_DIR`);
    process.exit(2);
  }
  mkdirSync(outDir, { recursive: true });

  // The whole run is bounded: a hung browser must not hang the test suite.
  const deadline = setTimeout(() => {
    console.error(`e2e: timed out after ${timeoutMs / 1000} s`);
    process.exit(1);
  }, timeoutMs);

  const { server, missing, origin } = await serveDist(dist);
  const userDataDir = mkdtempSync(join(tmpdir(), 'brenvik-e2e-'));
  const problems = [];
  const consoleLines = [];
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      viewport: { width: 1200, height: 800 },
    });
    await context.addInitScript(bridge, bridgeArg);
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('console', (m) => {
      consoleLines.push({ type: m.type(), text: m.text() });
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
    const shot = (file) => page.screenshot({ path: join(outDir, file) });

    await body({ page, origin, outDir, shot, problems, missing, consoleLines });
  } catch (e) {
    failed++;
    console.log(`not ok - the run stopped: ${e?.stack ?? e}`);
  } finally {
    await context?.close().catch(() => {});
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
    clearTimeout(deadline);
  }

  console.log(`\ne2e: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
