// Deep Clean in the built page, in Debian's Chromium, with a fake shell
// bridge whose replies the test settles by hand: the loading state, the
// lists with their styles, the software caches, a clean to the Trash, the
// Empty Trash dialog, and the layout at 1200x800 and 800x600.
// Leaves screenshots in OUT_DIR.
//
// usage: node tests/e2e/deepclean.e2e.mjs DIST_DIR OUT_DIR
import { check, expectEqual, runE2E, SHELL_REPLIES, until } from './harness.mjs';

const H = '/home/ann';
const MB = 1_000_000;
const item = (path, label, size) => ({ path: `${H}/${path}`, label, size });
const category = (id, label, icon, items) => ({ id, label, icon, items, total_size: items.reduce((s, i) => s + i.size, 0) });
const list = (...categories) => ({ categories, total_size: categories.reduce((s, c) => s + c.total_size, 0) });

const JUNK = list(
  category('system_caches', 'System Caches', 'cached', [item('.cache', 'Library Caches', 2_400 * MB)]),
  category('developer', 'Developer Tools', 'code', [
    item('.npm/_cacache', 'npm Cache', 640 * MB),
    item('.gradle/caches', 'Gradle Cache', 320 * MB),
    item('.cargo/registry', 'Cargo Cache', 95 * MB),
  ]),
  category('browsers', 'Browser Caches', 'language', [item('.cache/google-chrome', 'Chrome Cache', 410 * MB), item('.cache/mozilla/firefox', 'Firefox Cache', 120 * MB)]),
  category('logs', 'Logs', 'description', [
    item('.local/state/a-very-long-application-name-that-keeps-going-and-going/logs/with/many/nested/folders/inside/one/another/and/yet/another/level/of/folders/still/deeper', 'System Logs', 12 * MB),
  ]),
);
const SOFTWARE = list(
  category('package_managers', 'Package Managers', 'inventory_2', [item('.npm/_cacache', 'npm Cache', 640 * MB), item('.cache/pip', 'pip Cache', 210 * MB)]),
  category('general_software', 'General Software', 'apps', [item('.cache/google-chrome', 'Chrome Cache', 410 * MB)]),
  category('runtimes', 'Runtimes', 'memory', [item('go/pkg/mod', 'Go Module Cache', 88 * MB)]),
);
const AFTER_CLEAN = list(category('logs', 'Logs', 'description', [item('.local/state/logs', 'System Logs', 1 * MB)]));

// The fake shell: the Deep Clean commands wait until the test settles them.
function fakeBridge(replies) {
  window.__calls = [];
  window.__pending = {};
  const held = ['get_trash_size', 'scan_cleanable_items', 'scan_software_caches', 'clean_items', 'empty_trash'];
  window.__BRENVIK__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args });
      if (held.includes(cmd)) return new Promise((resolve, reject) => (window.__pending[cmd] ??= []).push({ resolve, reject }));
      return cmd in replies ? Promise.resolve(replies[cmd]) : Promise.reject(`Unknown command: ${cmd}`);
    },
    listen: () => Promise.resolve(() => {}),
  };
  window.__settle = (cmd, ok, value) => {
    const call = window.__pending[cmd]?.shift();
    if (!call) return false;
    if (ok) call.resolve(value);
    else call.reject(value);
    return true;
  };
}

await runE2E({ script: 'deepclean.e2e.mjs', timeoutMs: 240_000, bridge: fakeBridge, bridgeArg: SHELL_REPLIES }, async ({ page, origin, shot, problems }) => {
  const calls = (cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  // Settles the oldest open call of `cmd` once the page has made it.
  const settle = (cmd, ok, value) => until(`${cmd} called`, () => page.evaluate(([c, o, v]) => window.__settle(c, o, v), [cmd, ok, value]));
  const card = (name) => page.getByRole('region', { name });
  const rows = () => page.getByTestId('category-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
  const selected = () =>
    page.getByTestId('category-row').evaluateAll((els) => els.filter((e) => e.querySelector('[role=switch][aria-checked=true]')).map((e) => e.getAttribute('data-id')));
  const text = (locator) => locator.evaluate((e) => e.textContent);
  const cleanBar = page.getByTestId('clean-bar');
  const cleanButton = cleanBar.getByRole('button', { name: /Clean Selected|Cleaning/ });

  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  await page.getByRole('button', { name: 'Deep Clean' }).click();
  await page.getByRole('heading', { name: 'Deep Clean' }).waitFor();

  await check('while the Trash and the junk load, both cards and the list say so', async () => {
    await until('both loads sent', async () => (await calls('get_trash_size')).length === 1 && (await calls('scan_cleanable_items')).length === 1);
    expectEqual(await card('Trash Bin').getAttribute('data-accent'), 'loading', 'trash accent');
    expectEqual(await card('Trash Bin').getByText('Checking trash bin…').count(), 1, 'trash line');
    expectEqual(await card('System Junk').getByText('Scanning for junk files…').count(), 1, 'junk line');
    expectEqual(await page.getByTestId('row-placeholder').count(), 4, 'placeholder rows');
    expectEqual(await cleanButton.isDisabled(), true, 'Clean Selected off while loading');
    expectEqual(await page.getByTestId('reclaimable-placeholder').count(), 1, 'figure placeholder');
    expectEqual(await page.getByTestId('last-scan').count(), 0, 'no date before a scan');
    await shot('deepclean-loading.png');
  });

  await check('the replies fill the cards and the list, all selected, styled by id', async () => {
    await settle('get_trash_size', true, { size: 1_234 * MB, item_count: 7 });
    await settle('scan_cleanable_items', true, JUNK);
    await page.getByTestId('category-row').first().waitFor();
    expectEqual(await rows(), ['system_caches', 'developer', 'browsers', 'logs'], 'rows');
    expectEqual(await selected(), ['system_caches', 'developer', 'browsers', 'logs'], 'selected');
    expectEqual(await text(card('Trash Bin').getByTestId('card-figure')), '1.2GB7 items', 'trash figure');
    // The browsers' folders lie inside ~/.cache: their bytes count once.
    expectEqual(await text(card('System Junk').getByTestId('card-figure')), '3.5GBacross 4 categories', 'junk figure');
    expectEqual(await text(page.getByTestId('reclaimable')), '3.5GB', 'reclaimable');
    expectEqual(await card('Trash Bin').getAttribute('data-accent'), 'red', 'trash accent');
    expectEqual(await card('System Junk').getAttribute('data-accent'), 'amber', 'junk accent');
    const tile = await page.locator('[data-id=browsers] [data-testid=category-tile]').evaluate((e) => ({
      background: getComputedStyle(e).backgroundColor,
      glyph: getComputedStyle(e.firstElementChild).color,
      text: e.textContent,
    }));
    expectEqual(tile, { background: 'oklch(0.627 0.265 303.9 / 0.15)', glyph: 'oklch(0.714 0.203 305.504)', text: 'public' }, 'browsers tile');
    await until('the date of the scan', async () => (await page.getByTestId('last-scan').count()) === 1);
    await shot('deepclean.png');
  });

  await check('a row opens to its items, with long paths cut short and whole in the tooltip', async () => {
    await page.locator('[data-id=logs]').getByText('Logs', { exact: true }).click();
    const path = page.locator('[data-id=logs] [data-testid=category-item] [title]');
    await path.waitFor();
    const cut = await path.evaluate((e) => ({ clipped: e.scrollWidth > e.clientWidth, title: e.getAttribute('title') }));
    expectEqual(cut, { clipped: true, title: `${H}/.local/state/a-very-long-application-name-that-keeps-going-and-going/logs/with/many/nested/folders/inside/one/another/and/yet/another/level/of/folders/still/deeper` }, 'path');
    await page.locator('[data-id=developer] [data-testid=category-size]').click();
    expectEqual(await page.locator('[data-id=developer] [data-testid=category-item]').count(), 3, 'developer items');
    await page.getByRole('button', { name: 'Collapse All' }).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Expand All' }).click();
    await page.getByRole('button', { name: 'Collapse All' }).click();
    expectEqual(await page.getByTestId('category-item').count(), 0, 'all collapsed');
  });

  await check('the switch of a row changes only the selection and the figure', async () => {
    await page.getByRole('switch', { name: 'Select System Caches' }).click();
    expectEqual(await selected(), ['developer', 'browsers', 'logs'], 'selected');
    expectEqual(await page.getByTestId('category-item').count(), 0, 'nothing expanded');
    expectEqual(await text(page.getByTestId('reclaimable')), '1.6GB', 'reclaimable');
    expectEqual(await page.locator('[data-id=system_caches] [data-testid=category-size]').evaluate((e) => getComputedStyle(e).color), 'rgb(107, 114, 128)', 'muted size');
    await page.getByRole('button', { name: 'Select All' }).click();
    expectEqual(await selected(), ['system_caches', 'developer', 'browsers', 'logs'], 'all again');
  });

  await check('the software caches replace Developer Tools and come selected', async () => {
    await page.getByRole('switch', { name: 'Software Caches' }).click();
    await page.getByTestId('software-caches').getByRole('status').waitFor();
    await settle('scan_software_caches', true, SOFTWARE);
    await until('software rows', async () => (await rows()).length === 6);
    expectEqual(await rows(), ['system_caches', 'browsers', 'logs', 'package_managers', 'general_software', 'runtimes'], 'rows');
    expectEqual(await selected(), await rows(), 'all selected');
    // npm's cache listed twice, pip's and Chrome's inside ~/.cache: each counted once.
    expectEqual(await text(card('System Junk').getByTestId('card-figure')), '3.1GBacross 6 categories', 'junk figure');
    await shot('deepclean-software.png');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tessaly-storage'))).state.showSoftwareCaches;
    expectEqual(stored, true, 'switch persisted');
  });

  await check('the bar follows the sidebar and Review Details brings the list into view', async () => {
    expectEqual(await cleanBar.evaluate((e) => e.getBoundingClientRect().left), 200, 'bar left');
    await page.getByTitle('Collapse sidebar').click();
    await until('bar at 80 px', async () => (await cleanBar.evaluate((e) => e.getBoundingClientRect().left)) === 80);
    await page.getByTitle('Expand sidebar').click();
    await until('bar at 200 px', async () => (await cleanBar.evaluate((e) => e.getBoundingClientRect().left)) === 200);
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByTestId('content').evaluate((e) => e.scrollTo(0, 0));
    await shot('deepclean-800x600.png');
    await card('System Junk').getByRole('button', { name: 'Review Details →' }).click();
    await until('list at the top', async () =>
      page.getByRole('region', { name: 'Quick Clean Selection' }).evaluate((e) => Math.abs(e.getBoundingClientRect().top - 96) < 40),
    );
    await page.locator('[data-id=package_managers]').getByText('Package Managers', { exact: true }).click();
    await page.locator('[data-id=package_managers] [data-testid=category-item]').first().waitFor();
    await shot('deepclean-800x600-items.png');
    await page.locator('[data-id=package_managers] [data-testid=category-item]').first().click();
    expectEqual(await page.locator('[data-id=package_managers] [data-testid=category-item]').count(), 2, 'a click on an item keeps the row open');
    await page.locator('[data-id=package_managers]').getByText('Package Managers', { exact: true }).click();
    await page.getByTestId('content').evaluate((e) => e.scrollTo(0, 0));
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  await check('Clean Selected sends every selected item to the Trash, then refreshes under the banner', async () => {
    await page.getByRole('switch', { name: 'Select Runtimes' }).click();
    await cleanButton.click();
    await until('clean sent', async () => (await calls('clean_items')).length === 1);
    expectEqual(await cleanButton.isDisabled(), true, 'off while cleaning');
    expectEqual(
      (await calls('clean_items'))[0],
      {
        paths: [`${H}/.cache`, `${H}/.cache/google-chrome`, `${H}/.cache/mozilla/firefox`, JUNK.categories[3].items[0].path, `${H}/.npm/_cacache`, `${H}/.cache/pip`, `${H}/.cache/google-chrome`],
        permanent: false,
      },
      'clean_items',
    );
    await settle('clean_items', true, { freed_bytes: 3_600 * MB, cleaned_count: 5, errors: [`${H}/.cache/google-chrome: No such file or directory (os error 2)`, 'b', 'c'] });
    const banner = page.getByTestId('clean-banner');
    await banner.waitFor();
    expectEqual(await text(banner), `warningFreed 3.60 GB5 items cleanederror${H}/.cache/google-chrome: No such file or directory (os error 2) (+2 more)close`, 'banner');
    await shot('deepclean-cleaning.png');
    await settle('scan_cleanable_items', true, AFTER_CLEAN);
    await settle('get_trash_size', true, { size: 4_834 * MB, item_count: 12 });
    await settle('scan_software_caches', true, list());
    await until('refreshed', async () => JSON.stringify(await rows()) === '["logs"]');
    expectEqual(await banner.count(), 1, 'banner stays');
    expectEqual(await text(card('Trash Bin').getByTestId('card-figure')), '4.8GB12 items', 'trash after clean');
    await shot('deepclean-cleaned.png');
    await banner.getByRole('button', { name: 'Close' }).click();
    expectEqual(await banner.count(), 0, 'banner closed');
  });

  await check('Empty Trash asks, reports a failure in place, then empties', async () => {
    await card('Trash Bin').getByRole('button', { name: 'Empty Trash →' }).click();
    const dialog = page.getByRole('dialog', { name: 'Empty Trash?' });
    await dialog.waitFor();
    expectEqual(await text(page.getByTestId('empty-trash-summary')), '12 items · 4.83 GB', 'summary');
    await shot('deepclean-empty-trash.png');
    await dialog.getByRole('button', { name: 'Empty Trash' }).click();
    await dialog.getByText('Deleting…').waitFor();
    await settle('empty_trash', false, 'Failed to read Trash: Permission denied (os error 13)');
    await dialog.getByRole('alert').waitFor();
    expectEqual(await dialog.getByText('Failed to read Trash: Permission denied (os error 13)').count(), 1, 'error shown');
    await shot('deepclean-empty-trash-failed.png');
    await dialog.getByRole('button', { name: 'Empty Trash' }).click();
    await settle('empty_trash', true, 4_834 * MB);
    await dialog.waitFor({ state: 'detached' });
    await settle('get_trash_size', true, { size: 0, item_count: 0 });
    await card('Trash Bin').getByText('Nothing to delete').waitFor();
    expectEqual(await card('Trash Bin').getByRole('button', { name: 'Empty Trash →' }).count(), 0, 'no link');
    expectEqual(await card('Trash Bin').getAttribute('data-accent'), 'green', 'green when empty');
  });

  await check('at 800x600 the cards stack, the date hides, and the bar keeps its buttons whole', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByRole('switch', { name: 'Software Caches' }).click();
    await until('junk rows back', async () => (await rows()).includes('logs'));
    const [trash, junk] = await Promise.all([card('Trash Bin').boundingBox(), card('System Junk').boundingBox()]);
    if (!(junk.y >= trash.y + trash.height)) throw new Error(`cards side by side: ${JSON.stringify([trash, junk])}`);
    expectEqual(await page.getByTestId('last-scan').isVisible(), false, 'date hidden');
    for (const name of ['Cancel', 'Clean Selected']) {
      const box = await cleanBar.getByRole('button', { name }).boundingBox();
      if (box.x + box.width > 800 || box.y + box.height > 600) throw new Error(`${name} outside the window: ${JSON.stringify(box)}`);
    }
    await page.getByTestId('content').evaluate((e) => e.scrollTo(0, 0));
    await shot('deepclean-800x600-emptied.png');
    await cleanBar.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  await check('coming back within three minutes asks the program nothing', async () => {
    const before = (await page.evaluate(() => window.__calls.length));
    await page.getByRole('button', { name: 'Deep Clean' }).click();
    await page.getByTestId('category-row').first().waitFor();
    const asked = await page.evaluate((n) => window.__calls.slice(n).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:')), before);
    expectEqual(asked, [], 'commands sent');
    expectEqual(await rows(), ['logs'], 'rows from the cache');
  });

  await check('no script policy violation, page error or failed request', async () => {
    if (problems.length) throw new Error(problems.join('\n'));
  });
});
