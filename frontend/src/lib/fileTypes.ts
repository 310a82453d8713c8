// What kind of item a tree row stands for: its type label, the glyph drawn
// for it and that glyph's colour, and the colour scale of sizes.
import { HIDDEN_SPACE_NAME } from '../store/tree';

export type GlyphKind =
  | 'folder'
  | 'folder_node'
  | 'folder_git'
  | 'folder_apps'
  | 'folder_library'
  | 'folder_downloads'
  | 'folder_trash'
  | 'folder_src'
  | 'archive'
  | 'video'
  | 'disk_image'
  | 'image'
  | 'pdf'
  | 'document'
  | 'spreadsheet'
  | 'text'
  | 'presentation'
  | 'js'
  | 'ts'
  | 'component'
  | 'python'
  | 'rust'
  | 'code'
  | 'json'
  | 'audio'
  | 'app'
  | 'hidden'
  | 'generic';

interface TypeEntry {
  label: string;
  glyph: GlyphKind;
}

// label, then its extensions with the glyph each one draws.
const TYPE_GROUPS: [string, [string[], GlyphKind][]][] = [
  ['Archive', [[['zip', 'tar', 'gz', 'bz2', 'xz', '7z', 'rar'], 'archive']]],
  ['Video', [[['mp4', 'mov', 'avi', 'mkv', 'wmv', 'flv', 'webm'], 'video']]],
  ['Disk Image', [[['iso', 'dmg', 'img'], 'disk_image']]],
  ['Image', [[['jpg', 'jpeg', 'png', 'gif', 'svg', 'webp', 'bmp', 'psd', 'tiff'], 'image']]],
  ['PDF', [[['pdf'], 'pdf']]],
  ['Document', [[['doc', 'docx'], 'document']]],
  ['Spreadsheet', [[['xls', 'xlsx'], 'spreadsheet']]],
  ['CSV', [[['csv'], 'spreadsheet']]],
  ['Text', [[['txt'], 'text']]],
  ['Markdown', [[['md'], 'text']]],
  ['Presentation', [[['pptx', 'ppt'], 'presentation']]],
  ['JavaScript', [[['js', 'jsx'], 'js']]],
  ['TypeScript', [[['ts'], 'ts'], [['tsx'], 'component']]],
  ['Python', [[['py'], 'python']]],
  ['Rust', [[['rs'], 'rust']]],
  ['Go', [[['go'], 'code']]],
  ['Java', [[['java'], 'code']]],
  ['JSON', [[['json'], 'json']]],
  ['HTML', [[['html'], 'code']]],
  ['CSS', [[['css'], 'code']]],
  ['Audio', [[['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a'], 'audio']]],
  ['App', [[['exe', 'msi', 'app', 'deb', 'rpm'], 'app']]],
];

/** Extension (lower case, no dot) to its label and glyph. */
export const FILE_TYPES: ReadonlyMap<string, TypeEntry> = new Map(
  TYPE_GROUPS.flatMap(([label, groups]) =>
    groups.flatMap(([exts, glyph]) => exts.map((ext) => [ext, { label, glyph }] as const)),
  ),
);

export const GLYPH_COLOURS: Record<GlyphKind, string> = {
  folder: '#e8a848',
  folder_node: '#4ade80',
  folder_git: '#f97583',
  folder_apps: '#818cf8',
  folder_library: '#a78bfa',
  folder_downloads: '#38bdf8',
  folder_trash: '#6c7086',
  folder_src: '#fbbf24',
  archive: '#f97316',
  video: '#38bdf8',
  disk_image: '#818cf8',
  image: '#a855f7',
  pdf: '#e53935',
  document: '#93c5fd',
  spreadsheet: '#4ade80',
  text: '#9ca3af',
  presentation: '#fdba74',
  js: '#f0c674',
  ts: '#3178c6',
  component: '#61dafb',
  python: '#4ade80',
  rust: '#dea584',
  code: '#9ca3af',
  json: '#fbbf24',
  audio: '#c084fc',
  app: '#818cf8',
  hidden: '#a855f7',
  generic: '#6c7086',
};

// Exact names, case included: "library" is a plain folder.
const FOLDER_GLYPHS: ReadonlyMap<string, GlyphKind> = new Map([
  ['node_modules', 'folder_node'],
  ['vendor', 'folder_node'],
  ['Pods', 'folder_node'],
  ['.git', 'folder_git'],
  ['Applications', 'folder_apps'],
  ['Library', 'folder_library'],
  ['Downloads', 'folder_downloads'],
  ['.Trash', 'folder_trash'],
  ['.Trashes', 'folder_trash'],
  ['src', 'folder_src'],
]);


/** The text after the last "." lower-cased, or null when the name has no ".". */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : name.slice(dot + 1).toLowerCase();
}

export function fileTypeInfo(name: string, isDir: boolean): { label: string } {
  if (isDir) return { label: 'Folder' };
  const key = extensionOf(name) ?? name.toLowerCase();
  return { label: FILE_TYPES.get(key)?.label ?? 'File' };
}

/** What FileGlyph draws: a known kind, or the extension badge of an unknown one. */
export type GlyphChoice = { kind: GlyphKind; colour: string } | { badge: string; colour: string };

export function glyphFor(name: string, isDir: boolean): GlyphChoice {
  if (name === HIDDEN_SPACE_NAME) return { kind: 'hidden', colour: GLYPH_COLOURS.hidden };
  if (isDir) {
    const kind = FOLDER_GLYPHS.get(name) ?? 'folder';
    return { kind, colour: GLYPH_COLOURS[kind] };
  }
  const ext = extensionOf(name);
  if (ext === null) return { kind: 'generic', colour: GLYPH_COLOURS.generic };
  const known = FILE_TYPES.get(ext);
  if (known) return { kind: known.glyph, colour: GLYPH_COLOURS[known.glyph] };
  return { badge: ext.slice(0, 4).toUpperCase(), colour: GLYPH_COLOURS.generic };
}

const SMALL = 1_000_000;
const LARGE = 50_000_000_000;

/** Hue of a size: 210 (blue) up to 1 MB, 0 (red) from 50 GB, log scale between. */
export function sizeHue(bytes: number): number {
  let t: number;
  if (!(bytes > SMALL)) t = 0;
  else if (bytes >= LARGE) t = 1;
  else t = (Math.log(bytes) - Math.log(SMALL)) / (Math.log(LARGE) - Math.log(SMALL));
  return (1 - t) * 210;
}

export function sizeColour(bytes: number, alpha: number): string {
  return `hsla(${sizeHue(bytes).toFixed(2)}, 85%, 55%, ${alpha})`;
}
