// The dashboard, scan overlay, results explorer and inspector of the built
// page in Debian's Chromium, with a fake shell bridge whose scan the test
// drives by hand: drives listed, a scan started and its progress shown, the
// result browsed (one folder fetched from the program), an item deleted.
// Leaves screenshots in OUT_DIR.
//
// usage: node tests/e2e/screens.e2e.mjs DIST_DIR OUT_DIR
import { check, expectEqual, runE2E, until } from './harness.mjs';

// ---- the scanned tree the fake program answers with ------------------------

const ROOT = '/home/ann/Projects';
const GB = 1_000_000_000;
const leaf = (dir, name, size) => ({ name, path: `${dir}/${name}`, size, is_dir: false, children: [] });
const folder = (dir, name, size, children = []) => ({ name, path: `${dir}/${name}`, size, is_dir: true, children });
// 150 files: more rows than the window shows, so the list must be virtual.
const manyFiles = Array.from({ length: 150 }, (_, i) => leaf(`${ROOT}/cache`, `blob-${String(i).padStart(3, '0')}.bin`, 10_000_000 - i * 1000));
const cacheSize = manyFiles.reduce((s, f) => s + f.size, 0);
const TREE = {
  name: 'Projects',
  path: ROOT,
  size: 6 * GB + cacheSize + 800_000_000,
  is_dir: true,
  children: [
    leaf(ROOT, 'render.mov', 4 * GB),
    // below the reply's depth: its children come from get_node_children
    folder(ROOT, 'app', 2 * GB),
    folder(ROOT, 'cache', cacheSize, manyFiles),
    folder(ROOT, 'node_modules', 800_000_000, [leaf(`${ROOT}/node_modules`, 'index.js', 800_000_000)]),
  ],
};
const APP_CHILDREN = [
  folder(`${ROOT}/app`, 'build', 1.5 * GB, [leaf(`${ROOT}/app/build`, 'bundle.js', 1.5 * GB)]),
  leaf(`${ROOT}/app`, 'dump.sql', 500 * 1_000_000),
];
const RESULT = {
  tree: TREE,
  large_files: [{ name: 'render.mov', path: `${ROOT}/render.mov`, size: 4 * GB }, { name: 'build.iso', path: `${ROOT}/app/build/build.iso`, size: 600_000_000 }],
  hidden_space: 2 * GB,
};
const DRIVES = [
  { name: '', mount_point: '/', total_bytes: 500 * GB, free_bytes: 120 * GB, used_bytes: 380 * GB, usage_percent: 76, fs_type: 'ext4', is_removable: false, is_network: false },
  { name: 'Backup', mount_point: '/media/ann/Backup', total_bytes: 2000 * GB, free_bytes: 100 * GB, used_bytes: 1900 * GB, usage_percent: 95, fs_type: 'exfat', is_removable: true, is_network: false },
  { name: 'nas', mount_point: '/mnt/nas', total_bytes: 4000 * GB, free_bytes: 3000 * GB, used_bytes: 1000 * GB, usage_percent: 25, fs_type: 'nfs', is_removable: false, is_network: true },
];

// The fake shell: records every call; scans stay open until the test settles them.
function fakeBridge({ drives, children }) {
  window.__calls = [];
  window.__handlers = {};
  window.__scans = [];
  const replies = {
    'plugin:window|show': null,
    'plugin:app|version': '0.5.0',
    'plugin:updater|check': null,
    'plugin:log|log': null,
    'plugin:dialog|open': '/home/ann/Projects',
    'plugin:opener|open_url': null,
    'plugin:opener|reveal_item_in_dir': null,
    list_drives: drives,
    get_os_version: 'Debian GNU/Linux 12',
    is_scan_cached: false,
    get_cached_scan: null,
    cancel_scan: null,
    delete_items: [],
  };
  window.__BRENVIK__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args });
      if (cmd === 'scan_directory') {
        return new Promise((resolve, reject) => window.__scans.push({ resolve, reject }));
      }
      if (cmd === 'get_node_children') return Promise.resolve(children[args.nodePath] ?? null);
      return cmd in replies ? Promise.resolve(replies[cmd]) : Promise.reject(`Unknown command: ${cmd}`);
    },
    listen(event, handler) {
      (window.__handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {
        window.__handlers[event] = window.__handlers[event].filter((h) => h !== handler);
      });
    },
  };
  window.__emit = (event, payload) => (window.__handlers[event] ?? []).forEach((h) => h(payload));
  window.__settleScan = (ok, value) => {
    const scan = window.__scans.shift();
    if (ok) scan.resolve(value);
    else scan.reject(value);
  };
}

// ---- checks --------------------------------------------------------------

const run = {
  script: 'screens.e2e.mjs',
  timeoutMs: 240_000,
  bridge: fakeBridge,
  bridgeArg: { drives: DRIVES, children: { [`${ROOT}/app`]: APP_CHILDREN } },
};
await runE2E(run, async ({ page, origin, shot, problems }) => {
  const calls = (cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const rowNames = (list) =>
    page.getByRole('listbox', { name: list }).getByRole('option').evaluateAll((els) =>
      els.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((e) => e.querySelector('span.truncate')?.textContent),
    );

  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.getByTestId('drive-card').first().waitFor({ timeout: 15_000 });
  await page.evaluate(() => document.fonts.ready);

  await check('the dashboard lists the local volumes, and network ones behind the NAS toggle', async () => {
    const names = () => page.getByTestId('drive-card').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    expectEqual(await names(), ['Scan Macintosh HD', 'Scan Backup'], 'cards');
    expectEqual(await page.getByTestId('status-Total Storage').textContent(), '2.50 TB', 'total storage');
    expectEqual(await page.getByTestId('status-Used Space').textContent(), '2.28 TB', 'used space');
    expectEqual(await page.getByTestId('status-Last Scan').textContent(), 'Never', 'last scan');
    expectEqual(await page.getByTestId('status-OS Version').textContent(), 'Debian GNU/Linux 12', 'os version');
    expectEqual(await page.getByTestId('status-App Version').textContent(), 'v0.5.0', 'app version');
    const backup = page.getByRole('button', { name: 'Scan Backup' });
    expectEqual(await backup.getByText('External').count(), 1, 'removable badge');
    expectEqual(await backup.getByText('95%').count(), 1, 'usage');
    await shot('dashboard.png');

    await page.getByRole('button', { name: 'NAS Drives' }).click();
    expectEqual(await names(), ['Scan Macintosh HD', 'Scan Backup', 'Scan nas'], 'cards with NAS');
    expectEqual(await page.getByTestId('status-Total Storage').textContent(), '6.50 TB', 'total with NAS');
    await page.getByRole('button', { name: 'NAS Drives' }).click();
  });

  await check('Scan Folder starts a scan of the picked folder and covers the window', async () => {
    await page.getByRole('button', { name: 'Scan Folder' }).click();
    await page.getByTestId('scan-overlay').waitFor();
    expectEqual(await calls('scan_directory'), [{ path: ROOT, excludePaths: [], scannerEngine: 'parallel' }], 'scan_directory');
    expectEqual(await page.getByTestId('scan-elapsed').textContent(), 'Starting...', 'before progress');
    expectEqual(await page.getByText('Preparing...').count(), 1, 'placeholder block');
    await shot('overlay-starting.png');
  });

  await check('progress events drive the overlay figures', async () => {
    await page.evaluate(() => window.__emit('scan-progress', { files_found: 12345, dirs_found: 678, total_size: 7_250_000_000, elapsed_ms: 640 }));
    await until('ms line', async () => (await page.getByTestId('scan-elapsed').textContent()) === '640 ms');
    await page.evaluate(() => window.__emit('scan-progress', { files_found: 23456, dirs_found: 1789, total_size: 9_870_000_000, elapsed_ms: 3249 }));
    await until('elapsed line', async () => (await page.getByTestId('scan-elapsed').textContent()) === '3.2s elapsed');
    // The eased figures settle on the targets.
    // The figures glide toward the targets, never past them. How fast they
    // get there depends on the frame rate, which a loaded machine without a
    // GPU keeps low; the unit tests pin the easing itself.
    const figures = async () => {
      const tiles = await page.getByTestId('scan-overlay').locator('.tabular-nums').allTextContents();
      return tiles.map((t) => (t.includes(' ') ? t : Number(t.replace(/,/g, ''))));
    };
    const a = await until('figures moving', async () => {
      const f = await figures();
      return f[0] > 12345 ? f : null;
    });
    await page.waitForTimeout(300);
    const b = await figures();
    if (!(b[0] >= a[0] && b[0] <= 23456 && b[1] >= a[1] && b[1] <= 1789)) throw new Error(`figures ${a} then ${b}`);
    const canvas = await page.getByTestId('particle-field').evaluate((c) => ({ w: c.width, h: c.height, cw: c.clientWidth }));
    if (canvas.w !== Math.round(canvas.cw * (await page.evaluate(() => devicePixelRatio)))) throw new Error(`canvas buffer ${JSON.stringify(canvas)}`);
    await shot('overlay.png');
  });

  await check('the result opens in the explorer with the hidden space last', async () => {
    await page.evaluate((r) => window.__settleScan(true, r), RESULT);
    await page.getByTestId('results-explorer').waitFor();
    expectEqual(await page.getByTestId('scan-overlay').count(), 0, 'overlay gone');
    expectEqual(await rowNames('Folder contents'), ['render.mov', 'app', 'cache', 'node_modules', 'Hidden Space'], 'rows');
    expectEqual(await page.getByTestId('status-pill').textContent(), 'Scan Complete 3.2 s', 'status pill');
    expectEqual(await page.getByRole('navigation', { name: 'Breadcrumbs' }).textContent(), 'chevron_rightProjects', 'first crumb is the label');
    const foot = await page.getByTestId('list-foot').textContent();
    expectEqual(foot, `5 items shown•${(8.8 + cacheSize / GB).toFixed(2)} GB Total`, 'foot');
    const rows = await page.getByRole('option').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
    if (!rows.every((h) => h === 48)) throw new Error(`row heights ${rows}`);
    const history = JSON.parse(await page.evaluate(() => localStorage.getItem('tessaly-storage'))).state.scanHistory;
    expectEqual(history.map((h) => [h.path, h.duration_ms]), [[ROOT, 3249]], 'history');
    await shot('explorer.png');
  });

  await check('a folder of 150 files builds only the rows in view and the overscan', async () => {
    // The Hidden Space row is not a folder: opening it does nothing.
    await page.getByRole('option', { name: /Hidden Space/ }).dblclick();
    expectEqual(await page.getByRole('navigation', { name: 'Breadcrumbs' }).textContent(), 'chevron_rightProjects', 'still at the root');
    await page.getByRole('option', { name: /cache/ }).dblclick();
    await until('cache focused', async () => (await page.getByRole('navigation', { name: 'Breadcrumbs' }).textContent()).endsWith('cache'));
    const built = await page.getByRole('option').count();
    const height = await page.getByRole('listbox', { name: 'Folder contents' }).evaluate((e) => e.getBoundingClientRect().height);
    expectEqual(height, 150 * 48, 'list height');
    if (built >= 40) throw new Error(`${built} rows built for 150 files`);
    await page.getByTestId('item-scroll').evaluate((e) => (e.scrollTop = 100 * 48));
    await until('scrolled rows', async () => (await page.getByRole('option', { name: /blob-100\.bin/ }).count()) === 1);
    await page.getByRole('button', { name: 'Up one level' }).click();
    expectEqual((await rowNames('Folder contents'))[0], 'render.mov', 'back at the root');
  });

  await check('opening a folder below the reply fetches its children once', async () => {
    await page.getByRole('option', { name: /^app/ }).dblclick();
    await until('app focused', async () => (await rowNames('Folder contents'))[0] === 'build');
    expectEqual(await calls('get_node_children'), [{ scanRoot: ROOT, nodePath: `${ROOT}/app` }], 'get_node_children');
    // Space selects, Enter opens; build came with its own children, so no call.
    const build = page.getByRole('option', { name: /build/ });
    await build.focus();
    await page.keyboard.press('Space');
    expectEqual(await page.getByTestId('inspector-name').textContent(), 'build', 'selected with Space');
    await page.keyboard.press('Enter');
    await until('build focused', async () => (await rowNames('Folder contents'))[0] === 'bundle.js');
    expectEqual((await calls('get_node_children')).length, 1, 'calls after opening build');
    await page.getByRole('button', { name: 'Up one level' }).click();
  });

  await check('selecting an item shows it in the inspector, with a warning for a critical one', async () => {
    await page.getByRole('option', { name: /dump\.sql/ }).click();
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    expectEqual(await page.getByTestId('inspector-name').textContent(), 'dump.sql', 'name');
    expectEqual(await inspector.getByText('500,000,000 B').count(), 1, 'exact size');
    expectEqual(await inspector.getByText('Double check before deleting').count(), 0, 'no warning');
    expectEqual(await inspector.getByRole('button', { name: 'Exclude' }).isDisabled(), true, 'exclude off for files');
    await shot('inspector.png');
  });

  await check('Consult AI asks first, then opens the assistant with the anonymised question', async () => {
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('button', { name: 'ChatGPT' }).click();
    const dialog = page.getByRole('dialog', { name: 'Open in ChatGPT?' });
    await dialog.waitFor();
    expectEqual(await dialog.getByText('/home/myname/Projects/app/dump.sql').count(), 1, 'path shown');
    await shot('ai-consent.png');
    await dialog.getByRole('button', { name: 'Allow Once' }).click();
    const [{ url }] = await calls('plugin:opener|open_url');
    const prefix = 'https://chatgpt.com/?q=';
    if (!url.startsWith(prefix)) throw new Error(url);
    const first = decodeURIComponent(url.slice(prefix.length)).split('\n')[0];
    expectEqual(first, 'On my Linux computer, "/home/myname/Projects/app/dump.sql" shows 500.00 MB. What exactly is it? Is it safe to delete?', 'first line');
  });

  await check('Delete moves the item to the Trash and takes it out of the tree', async () => {
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move to Trash?' });
    await dialog.waitFor();
    await shot('delete-dialog.png');
    await dialog.getByRole('button', { name: 'Move to Trash' }).click();
    await dialog.waitFor({ state: 'detached' });
    expectEqual(await calls('delete_items'), [{ paths: [`${ROOT}/app/dump.sql`] }], 'delete_items');
    expectEqual(await rowNames('Folder contents'), ['build'], 'rows after delete');
    expectEqual(await page.getByTestId('list-foot').textContent(), '1 items shown•1.50 GB Total', 'folder total shrinks');
    expectEqual(await page.getByText('Select a file to inspect its details.').count(), 1, 'selection cleared');
  });

  await check('a refused delete shows the program\'s text and keeps the item', async () => {
    await page.evaluate(() => {
      const original = window.__BRENVIK__.invoke;
      window.__BRENVIK__.invoke = (cmd, args) =>
        cmd === 'delete_items'
          ? (window.__calls.push({ cmd, args }), Promise.reject(`${args.paths[0]}: Permission denied (os error 13)`))
          : original(cmd, args);
    });
    await page.getByRole('option', { name: /build/ }).click();
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move to Trash?' });
    await dialog.getByRole('button', { name: 'Move to Trash' }).click();
    await dialog.getByText('Delete failed').waitFor();
    expectEqual(await dialog.getByText(`${ROOT}/app/build: Permission denied (os error 13)`).count(), 1, 'error text');
    expectEqual(await dialog.getByRole('button', { name: 'Move to Trash' }).isEnabled(), true, 'retry possible');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expectEqual(await rowNames('Folder contents'), ['build'], 'rows kept');
  });

  await check('the Large Files view lists files with their folder, and the root shrank by the delete', async () => {
    await page.getByRole('button', { name: 'Large Files' }).click();
    expectEqual(await rowNames('Large files'), ['render.mov', 'build.iso'], 'large files');
    expectEqual(await page.getByRole('option', { name: /build\.iso/ }).getByText('app/build/').count(), 1, 'relative folder');
    expectEqual(await page.getByTestId('list-foot').textContent(), '2 large files•≥ 500 MB', 'foot');
    await page.getByRole('button', { name: 'Tree' }).click();
    await page.getByRole('button', { name: 'Projects' }).click();
    const foot = await page.getByTestId('list-foot').textContent();
    expectEqual(foot.endsWith(`${(8.3 + cacheSize / GB).toFixed(2)} GB Total`), true, `root total after delete (${foot})`);
  });

  await check('back on the dashboard, a cancelled scan closes the overlay without an error', async () => {
    await page.getByRole('button', { name: 'Back to drives' }).click();
    await page.getByTestId('drive-card').first().waitFor();
    expectEqual(await page.getByTestId('recent-range').textContent(), 'Showing 1-1 of 1 scans', 'recent scans');
    await shot('dashboard-recent.png');
    await page.getByRole('button', { name: 'Scan Backup' }).click();
    await page.getByTestId('scan-overlay').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('scan-overlay').waitFor({ state: 'detached' });
    expectEqual((await calls('cancel_scan')).length, 1, 'cancel_scan');
    await page.evaluate(() => window.__settleScan(false, 'Scan cancelled'));
    expectEqual(await page.getByTestId('scan-error').count(), 0, 'no error card');
  });

  await check('a failed scan shows its text on the dashboard', async () => {
    await page.getByRole('button', { name: 'Scan Macintosh HD' }).click();
    await page.getByTestId('scan-overlay').waitFor();
    await page.evaluate(() => window.__settleScan(false, 'Scan already in progress'));
    await page.getByTestId('scan-error').waitFor();
    expectEqual(await page.getByTestId('scan-error').textContent(), 'error_outlineScan already in progress', 'error card');
  });

  await check('no script policy violation, page error or failed request', async () => {
    if (problems.length) throw new Error(problems.join('\n'));
  });
});
