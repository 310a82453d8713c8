// Copies the licensed font files from their npm packages to fixed URL paths
// under public/fonts, so the build neither hashes nor renames them and the
// stylesheet can name them directly.
import { copyFileSync, mkdirSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const out = join(root, 'public', 'fonts');

const fonts = [
  ['@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2', 'manrope-latin.woff2'],
  ['@fontsource-variable/manrope/files/manrope-latin-ext-wght-normal.woff2', 'manrope-latin-ext.woff2'],
  ['material-icons/iconfont/material-icons.woff2', 'material-icons.woff2'],
];

mkdirSync(out, { recursive: true });
for (const [from, to] of fonts) {
  const src = join(modules, from);
  const dst = join(out, to);
  // Leave an identical copy alone so its time stamp does not trigger rebuilds.
  if (existsSync(dst) && readFileSync(dst).equals(readFileSync(src))) continue;
  copyFileSync(src, dst);
}
