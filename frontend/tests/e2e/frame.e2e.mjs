// The built front end in Debian's Chromium, served on 127.0.0.1 under the
// program's script policy, with a fake shell bridge injected before any page
// script runs. Checks the frame, the theme, the start-up calls and the
// persisted record, and leaves screenshots in OUT_DIR.
//
// usage: node tests/e2e/frame.e2e.mjs DIST_DIR OUT_DIR
import { check, expectEqual, runE2E, SHELL_REPLIES } from './harness.mjs';

// The fake shell: records every call and lets the test emit events.
function fakeBridge(shellReplies) {
  window.__calls = [];
  window.__handlers = {};
  const replies = {
    ...shellReplies,
    get_default_excludes: ['/proc', '/sys'],
    resolve_home_presets: ['/home/ana/.cache', null, null, '/home/ana/.local/share/Trash', null],
  };
  window.__BRENVIK__ = {
    invoke(cmd, args) {
      window.__calls.push({
        cmd,
        args,
        rootChildren: document.getElementById('root')?.childElementCount ?? -1,
        placeholders: document.querySelectorAll('[data-testid="drive-placeholder"]').length,
        osVersionShown: document.body.textContent.includes('Debian GNU/Linux 12'),
      });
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

const PERSISTED_KEYS = [
  'scanHistory', 'excludedPaths', 'minSizeThreshold', 'enabledAiEngines', 'aiConsentAlways',
  'scannerEngine', 'devContextMenu', 'developerMode', 'hasAcknowledgedFullDiskAccess', 'colorTheme',
  'sidebarCollapsed', 'hiddenSettingsUnlocked', 'lastDeepCleanDate', 'lastDevScanDate',
  'showNetworkDrives', 'showSoftwareCaches',
];

const run = { script: 'frame.e2e.mjs', timeoutMs: 120_000, bridge: fakeBridge, bridgeArg: SHELL_REPLIES };
await runE2E(run, async ({ page, origin, shot, problems, missing, consoleLines }) => {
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

  await check('start-up shows the window once the start page is drawn, then checks for updates silently', async () => {
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'plugin:updater|check'), null, {
      timeout: 15_000,
    });
    const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
    // The check waits for the window, so it does not compete with the first frame.
    if (!(calls.indexOf('plugin:window|show') >= 0 && calls.indexOf('plugin:window|show') < calls.indexOf('plugin:updater|check'))) {
      throw new Error(`updater|check before window|show: ${calls}`);
    }
    expectEqual(calls.filter((c) => c === 'plugin:window|show').length, 1, 'window|show calls');
    const show = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'plugin:window|show'));
    expectEqual(show.args, { label: 'main' }, 'window|show args');
    // Asked for only when the volumes and the versions are on the page.
    expectEqual([show.placeholders, show.osVersionShown], [0, true], 'placeholders and OS version at show');
    expectEqual(calls.filter((c) => c === 'plugin:updater|check').length, 1, 'updater|check calls');
    const events = await page.evaluate(() => Object.keys(window.__handlers).sort());
    expectEqual(events, ['log://log', 'scan-progress', 'window://focus'], 'subscribed events');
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

  await shot('frame-graphite.png');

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
    await shot('settings-navy.png');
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
    await shot('frame-navy-collapsed.png');
  });

  await check('no script policy violation, page error, failed or missing request', async () => {
    const all = [...problems, ...missing.map((p) => `missing file: ${p}`)];
    if (all.length) throw new Error(all.join('\n'));
  });
});
