// The built front end in Debian's Chromium, served on 127.0.0.1 under the
// program's script policy, with a fake shell bridge injected before any page
// script runs. Checks the frame, the theme, the start-up calls and the
// persisted record, and leaves screenshots in OUT_DIR.
//
// usage: node tests/e2e/frame.e2e.mjs DIST_DIR OUT_DIR
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

const [dist, outDir] = process.argv.slice(2);
if (!dist || !outDir) {
  console.error('usage: frame.e2e.mjs DIST_DIR OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

// The whole run is bounded: a hung browser must not hang the test suite.
const deadline = setTimeout(() => {
  console.error('e2e: timed out after 120 s');
  process.exit(1);
}, 120_000);

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// The program's policy: scripts only from the page's origin plus the bundle's hash.
const bundleHash = createHash('sha256').update(readFileSync(join(dist, 'assets/index.js'))).digest('base64');
const policy = [
  "default-src 'self'",
  `script-src 'self' 'sha256-${bundleHash}'`,
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "img-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
].join('; ');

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
const origin = `http://127.0.0.1:${server.address().port}`;

// The fake shell: records every call and lets the test emit events.
function fakeBridge() {
  window.__calls = [];
  window.__handlers = {};
  const replies = {
    'plugin:window|show': null,
    'plugin:app|version': '0.5.0',
    'plugin:updater|check': null,
    'plugin:log|log': null,
  };
  window.__BRENVIK__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args, rootChildren: document.getElementById('root')?.childElementCount ?? -1 });
      return cmd in replies ? Promise.resolve(replies[cmd]) : Promise.reject(`Unknown command: ${cmd}`);
    },
    listen(event, handler) {
      (window.__handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {
        window.__handlers[event] = window.__handlers[event].filter((h) => h !== handler);
      });
    },
  };
  // Delivered in the envelope the shell uses, {event, id, payload}.
  let nextId = 1;
  window.__emit = (event, payload) =>
    (window.__handlers[event] ?? []).forEach((h) => h({ event, id: nextId++, payload }));
}

const userDataDir = mkdtempSync(join(tmpdir(), 'brenvik-e2e-'));
let context;
let passed = 0;
let failed = 0;
const problems = [];

async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n    ${String(e?.message ?? e).split('\n').join('\n    ')}`);
  }
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}

const PERSISTED_KEYS = [
  'scanHistory', 'excludedPaths', 'minSizeThreshold', 'enabledAiEngines', 'aiConsentAlways',
  'scannerEngine', 'devContextMenu', 'developerMode', 'hasAcknowledgedFullDiskAccess', 'colorTheme',
  'sidebarCollapsed', 'hiddenSettingsUnlocked', 'lastDeepCleanDate', 'lastDevScanDate',
  'showNetworkDrives', 'showSoftwareCaches',
];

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
  await context.addInitScript(fakeBridge);
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleLines = [];
  page.on('console', (m) => {
    consoleLines.push({ type: m.type(), text: m.text() });
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));

  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Pages' }).waitFor({ timeout: 15_000 });
  await page.evaluate(() => document.fonts.ready);

  await check('the frame draws the sidebar entries in order, without Developer', async () => {
    const labels = await page.getByRole('navigation', { name: 'Pages' }).getByRole('button').evaluateAll((els) =>
      els.map((e) => e.getAttribute('aria-label')),
    );
    expectEqual(labels, ['Dashboard', 'Deep Clean', 'App Cleaner', 'Settings'], 'entries');
    expectEqual(await page.getByRole('heading', { level: 1 }).first().textContent(), 'Dashboard', 'page title');
    expectEqual(await page.title(), 'Brenvik', 'document title');
    const current = await page.locator('[aria-current="page"]').getAttribute('aria-label');
    expectEqual(current, 'Dashboard', 'active entry');
  });

  await check('start-up shows the window once and checks for updates silently', async () => {
    const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
    expectEqual(calls.filter((c) => c === 'plugin:window|show').length, 1, 'window|show calls');
    const show = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'plugin:window|show').args);
    expectEqual(show, { label: 'main' }, 'window|show args');
    expectEqual(calls.filter((c) => c === 'plugin:updater|check').length, 1, 'updater|check calls');
    const events = await page.evaluate(() => Object.keys(window.__handlers).sort());
    expectEqual(events, ['log://log', 'window://focus'], 'subscribed events');
  });

  await check('the page is dark graphite, the inline background is gone, and the fonts load', async () => {
    const look = await page.evaluate(() => ({
      bg: getComputedStyle(document.body).backgroundColor,
      inline: document.body.getAttribute('style') ?? '',
      theme: document.documentElement.getAttribute('data-theme'),
      // check() is true for a family with no face at all, so ask the faces.
      loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
      iconWidth: document.querySelector('nav .material-icons').getBoundingClientRect().width,
    }));
    expectEqual(look.bg, 'rgb(30, 30, 30)', 'body background');
    expectEqual(look.inline.includes('background'), false, 'inline background left');
    expectEqual(look.theme, null, 'data-theme');
    for (const family of ['Manrope', 'Material Icons']) {
      if (!look.loaded.includes(family)) throw new Error(`${family} not loaded (loaded: ${look.loaded})`);
    }
    // A ligature draws one 20 px glyph; a missing icon font would show the word.
    if (look.iconWidth > 24) throw new Error(`icon drawn as text (${look.iconWidth}px wide)`);
  });

  await page.screenshot({ path: join(outDir, 'frame-graphite.png') });

  await check('choosing Navy in the settings switches the theme and persists it', async () => {
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Navy' }).click();
    const navy = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      bg: getComputedStyle(document.body).backgroundColor,
    }));
    expectEqual(navy, { theme: 'navy', bg: 'rgb(16, 25, 34)' }, 'navy');
    await page.screenshot({ path: join(outDir, 'settings-navy.png') });
    const record = JSON.parse(await page.evaluate(() => localStorage.getItem('tessaly-storage')));
    expectEqual(Object.keys(record), ['state', 'version'], 'record keys');
    expectEqual(record.version, 0, 'record version');
    expectEqual(Object.keys(record.state), PERSISTED_KEYS, 'persisted keys in order');
    expectEqual(record.state.colorTheme, 'navy', 'stored theme');
    expectEqual(record.state.scannerEngine, 'parallel', 'engine on Linux');

    await dialog.getByRole('button', { name: 'Graphite' }).click();
    const graphite = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      bg: getComputedStyle(document.body).backgroundColor,
    }));
    expectEqual(graphite, { theme: null, bg: 'rgb(30, 30, 30)' }, 'graphite');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  await check('focus changes dim the window while it is in the background', async () => {
    await page.evaluate(() => window.__emit('window://focus', false));
    expectEqual(await page.evaluate(() => document.documentElement.classList.contains('window-blurred')), true, 'blurred');
    await page.evaluate(() => window.__emit('window://focus', true));
    expectEqual(await page.evaluate(() => document.documentElement.classList.contains('window-blurred')), false, 'focused');
  });

  await check('backend log records reach the console without colour codes', async () => {
    await page.evaluate(() => window.__emit('log://log', { level: 4, message: '\u001b[33mdisk\u001b[0m nearly full' }));
    const hit = consoleLines.find((l) => l.type === 'warning' && l.text === 'disk nearly full');
    if (!hit) throw new Error(`no plain warning in ${JSON.stringify(consoleLines.slice(-5))}`);
  });

  await check('the collapsed sidebar and the theme survive a reload', async () => {
    await page.getByRole('button', { name: 'Collapse' }).click();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Navy' }).click();
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.reload({ waitUntil: 'load' });
    await page.getByRole('navigation', { name: 'Pages' }).waitFor();
    const width = await page.getByTestId('sidebar').evaluate((e) => e.getBoundingClientRect().width);
    expectEqual(width, 80, 'sidebar width');
    expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'navy', 'theme');
    expectEqual(
      await page.getByRole('button', { name: 'Expand sidebar' }).count(),
      1,
      'expand button',
    );
    await page.screenshot({ path: join(outDir, 'frame-navy-collapsed.png') });
  });

  await check('no script policy violation, page error, failed or missing request', async () => {
    const all = [...problems, ...missing.map((p) => `missing file: ${p}`)];
    if (all.length) throw new Error(all.join('\n'));
  });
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
