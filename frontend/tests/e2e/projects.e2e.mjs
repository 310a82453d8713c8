// The Project Cleanup page of the built page in Debian's Chromium, with a
// fake shell bridge whose searches and cleans the test settles by hand:
// the page reached from the sidebar in Developer Mode, projects listed and
// picked, a clean to the Trash with its result, the three-minute reuse and
// an added folder. Leaves screenshots in OUT_DIR.
//
// usage: node tests/e2e/projects.e2e.mjs DIST_DIR OUT_DIR
import { check, expectEqual, runE2E, until } from './harness.mjs';

const HOME = '/home/ann';
const MB = 1_000_000;
const art = (path, size, artifact_type, label) => ({ path, artifact_type, label, size });
const project = (path, artifacts) => ({
  project_path: path,
  project_name: path.split('/').pop(),
  artifacts,
  total_reclaimable: artifacts.reduce((s, a) => s + a.size, 0),
});
const SHOP = project(`${HOME}/Projects/shop`, [
  art(`${HOME}/Projects/shop/node_modules`, 480 * MB, 'node_modules', 'Node Modules'),
  art(`${HOME}/Projects/shop/.next`, 120 * MB, 'next', 'Next.js Cache'),
  art(`${HOME}/Projects/shop/dist`, 30 * MB, 'dist', 'Distribution Build'),
]);
const CRATE = project(`${HOME}/Code/crate`, [art(`${HOME}/Code/crate/target`, 1_500 * MB, 'target', 'Rust Build Output')]);
const TOOL = project(`${HOME}/Developer/tool`, [
  art(`${HOME}/Developer/tool/bin`, 8 * MB, 'dotnet_bin', '.NET Build Output'),
  art(`${HOME}/Developer/tool/obj`, 12 * MB, 'dotnet_obj', '.NET Intermediate'),
]);
const list = (...projects) => ({
  projects,
  total_reclaimable: projects.reduce((s, p) => s + p.total_reclaimable, 0),
  dirs_scanned: 131,
});

// The fake shell: records every call; searches and cleans stay open until
// the test settles them.
function fakeBridge({ home }) {
  if (!localStorage.getItem('tessaly-storage')) {
    localStorage.setItem('tessaly-storage', JSON.stringify({ state: { developerMode: true }, version: 0 }));
  }
  window.__calls = [];
  window.__open = { scan_dev_projects: [], clean_dev_items: [] };
  window.__picked = null;
  const replies = {
    'plugin:window|show': null,
    'plugin:app|version': '0.5.0',
    'plugin:updater|check': null,
    'plugin:log|log': null,
    'plugin:path|home_dir': home,
    list_drives: [],
    get_os_version: 'Debian GNU/Linux 12',
  };
  window.__BRENVIK__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args });
      if (cmd in window.__open) return new Promise((resolve, reject) => window.__open[cmd].push({ resolve, reject }));
      if (cmd === 'plugin:dialog|open') return Promise.resolve(window.__picked);
      return cmd in replies ? Promise.resolve(replies[cmd]) : Promise.reject(`Unknown command: ${cmd}`);
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
  window.__settle = (cmd, ok, value) => {
    const call = window.__open[cmd].shift();
    if (ok) call.resolve(value);
    else call.reject(value);
  };
}

const run = { script: 'projects.e2e.mjs', timeoutMs: 240_000, bridge: fakeBridge, bridgeArg: { home: HOME } };
await runE2E(run, async ({ page, origin, shot, problems }) => {
  const calls = (cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const open = (cmd) => page.evaluate((c) => window.__open[c].length, cmd);
  const settle = (cmd, ok, value) => page.evaluate(([c, o, v]) => window.__settle(c, o, v), [cmd, ok, value]);
  const waitOpen = (cmd) => until(`an open ${cmd}`, async () => (await open(cmd)) > 0);
  const rowNames = () =>
    page.getByTestId('project-row').evaluateAll((els) => els.map((e) => e.querySelector('.font-semibold').textContent));
  const footer = page.getByTestId('clean-footer');
  const cleanButton = footer.getByRole('button', { name: /Clean Selected/ });

  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);

  await check('the Developer entry opens Project Cleanup, which searches the fourteen folders', async () => {
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Developer' }).click();
    await page.getByRole('heading', { name: 'Project Cleanup' }).waitFor();
    await waitOpen('scan_dev_projects');
    const [{ scanPaths }] = await calls('scan_dev_projects');
    expectEqual(scanPaths.length, 14, 'roots');
    expectEqual(scanPaths.slice(0, 3), [`${HOME}/Developer`, `${HOME}/Projects`, `${HOME}/Code`], 'first roots');
    expectEqual(await page.getByTestId('summary-status').textContent(), 'Scanning projects...', 'status while searching');
    expectEqual(await page.getByTestId('placeholder-row').count(), 5, 'placeholder rows');
    expectEqual(await cleanButton.isDisabled(), true, 'Clean Selected while loading');
    await shot('projects-loading.png');
  });

  await check('projects are listed largest first with the totals', async () => {
    await settle('scan_dev_projects', true, list(TOOL, SHOP, CRATE));
    await page.getByTestId('project-row').first().waitFor();
    expectEqual(await rowNames(), ['crate', 'shop', 'tool'], 'rows');
    expectEqual(await page.getByTestId('total-value').textContent(), '2.2', 'total');
    expectEqual(await page.getByTestId('total-unit').textContent(), 'GB', 'unit');
    expectEqual(await page.getByTestId('project-count').textContent(), '3 projects', 'count');
    expectEqual(await page.getByTestId('summary-status').textContent(), '131 directories scanned', 'status');
    const roots = await page.getByTestId('scan-roots').textContent();
    if (!roots.startsWith('Scanning: ~/Developer, ~/Projects, ~/Code,')) throw new Error(roots);
    await shot('projects-1200x800.png');
  });

  await check('artefacts are picked one by one or a project at a time', async () => {
    const shop = page.getByTestId('project-row').filter({ hasText: 'shop' });
    await shop.getByRole('button', { expanded: false }).click();
    await shop.getByRole('checkbox', { name: `${HOME}/Projects/shop/.next` }).click();
    expectEqual(await shop.getByRole('checkbox', { name: 'Select shop' }).getAttribute('aria-checked'), 'mixed', 'partly selected');
    const crate = page.getByTestId('project-row').filter({ hasText: 'crate' });
    await crate.getByRole('checkbox', { name: 'Select crate' }).click();
    expectEqual(await footer.getByTestId('selected-size').textContent(), '1.6 GB', 'selected size');
    expectEqual(await footer.getByTestId('selected-count').textContent(), '(2 items)', 'selected count');
    const note = shop.getByRole('checkbox', { name: `${HOME}/Projects/shop/node_modules` });
    expectEqual(await note.getByText('Reinstall with npm/yarn/pnpm install. Usually the largest.').count(), 1, 'note');
    await shot('projects-selected.png');
  });

  await check('at 800x600 the footer and the list stay usable', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForTimeout(300);
    const box = await cleanButton.boundingBox();
    if (!box || box.x + box.width > 800 || box.y + box.height > 600) throw new Error(`Clean Selected at ${JSON.stringify(box)}`);
    await shot('projects-800x600.png');
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  await check('Clean Selected sends the picks to the Trash, shows what was freed and searches again', async () => {
    await cleanButton.click();
    await waitOpen('clean_dev_items');
    expectEqual(
      await calls('clean_dev_items'),
      [{ paths: [`${HOME}/Projects/shop/.next`, `${HOME}/Code/crate/target`], permanent: false }],
      'clean_dev_items',
    );
    expectEqual(await cleanButton.isDisabled(), true, 'disabled while cleaning');
    await settle('clean_dev_items', true, { freed_bytes: 1_620 * MB, cleaned_count: 2, errors: [] });
    const banner = page.getByTestId('clean-result');
    await banner.waitFor();
    expectEqual(await banner.getByTestId('freed').textContent(), 'Freed 1.62 GB', 'freed');
    await waitOpen('scan_dev_projects');
    const shopAfter = project(SHOP.project_path, [SHOP.artifacts[0], SHOP.artifacts[2]]);
    await settle('scan_dev_projects', true, list(TOOL, shopAfter));
    await until('rows after the clean', async () => JSON.stringify(await rowNames()) === '["shop","tool"]');
    expectEqual(await footer.getByTestId('selected-count').count(), 0, 'selection emptied');
    await shot('projects-cleaned.png');
    await banner.waitFor({ state: 'detached', timeout: 10_000 });
  });

  await check('coming back within three minutes shows the last result without searching', async () => {
    await footer.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Developer' }).click();
    await page.getByTestId('project-row').first().waitFor();
    expectEqual(await rowNames(), ['shop', 'tool'], 'cached rows');
    expectEqual((await calls('scan_dev_projects')).length, 2, 'searches');
    expectEqual(await page.getByTestId('last-scan').count(), 1, 'Last Scan shown');
  });

  await check('Add Directory searches the added folder at once and shows it whole', async () => {
    await page.evaluate(() => (window.__picked = '/media/ann/Work'));
    await page.getByRole('button', { name: 'Add Directory' }).click();
    await waitOpen('scan_dev_projects');
    const last = (await calls('scan_dev_projects')).at(-1).scanPaths;
    expectEqual(last.length, 15, 'roots with the added folder');
    expectEqual(last.at(-1), '/media/ann/Work', 'added folder last');
    const roots = await page.getByTestId('scan-roots').textContent();
    if (!roots.endsWith('~/git, /media/ann/Work')) throw new Error(roots);
    await settle('scan_dev_projects', false, 'disk gone');
    await page.getByTestId('empty-list').waitFor();
    expectEqual(await page.getByTestId('summary-status').textContent(), 'No project artifacts found', 'failed search');
    problems.splice(0, problems.length, ...problems.filter((p) => !p.includes('[Developer] scan_dev_projects failed:')));
  });

  await check('no script policy violation, page error or failed request', async () => {
    if (problems.length) throw new Error(problems.join('\n'));
  });
});
