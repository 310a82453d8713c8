// The Project Cleanup page's pure parts: the folders it searches, the search
// result it keeps between visits, selection arithmetic and the fixed tables
// of notes and glyphs keyed by artefact type.

export interface ProjectArtifact {
  path: string;
  artifact_type: string;
  label: string;
  size: number;
}

export interface DevProject {
  project_path: string;
  project_name: string;
  artifacts: ProjectArtifact[];
  total_reclaimable: number;
}

export interface DevProjectList {
  projects: DevProject[];
  total_reclaimable: number;
  dirs_scanned: number;
}

export const EMPTY_PROJECT_LIST: DevProjectList = { projects: [], total_reclaimable: 0, dirs_scanned: 0 };

/** Folders under the home folder that usually hold projects, in search order. */
export const projectRootNames = [
  'Developer',
  'Projects',
  'Code',
  'repos',
  'workspace',
  'src',
  'Sites',
  'Desktop',
  'playground',
  'dev',
  'work',
  'coding',
  'github',
  'git',
] as const;

/** The home folder with one trailing "/" removed. */
function homeBase(home: string): string {
  return home.endsWith('/') ? home.slice(0, -1) : home;
}

/** The folders to search: none until the home folder is known. */
export function scanRoots(home: string, added: readonly string[]): string[] {
  if (!home) return [];
  const base = homeBase(home);
  return [...projectRootNames.map((n) => `${base}/${n}`), ...added];
}

/** A path under the home folder as "~/…"; any other path whole. */
export function homeRelative(path: string, home: string): string {
  if (!home) return path;
  const prefix = `${homeBase(home)}/`;
  return path.startsWith(prefix) ? `~${path.slice(prefix.length - 1)}` : path;
}

// ---- the last search result, kept while the page script lives -------------

export const CACHE_FRESH_MS = 180_000;

interface CacheEntry {
  result: DevProjectList;
  at: number;
}

let cacheEntry: CacheEntry | null = null;

export const devProjectsCache = {
  /** The cached result while it is younger than three minutes, else null. */
  fresh(now: number): DevProjectList | null {
    return cacheEntry && now - cacheEntry.at < CACHE_FRESH_MS ? cacheEntry.result : null;
  },
  store(result: DevProjectList, now: number) {
    cacheEntry = { result, at: now };
  },
  clear() {
    cacheEntry = null;
  },
};

// ---- reading the program's reply ----------------------------------------

const isText = (v: unknown): v is string => typeof v === 'string';
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

function readArtifact(v: unknown): ProjectArtifact | null {
  if (!v || typeof v !== 'object') return null;
  const a = v as Record<string, unknown>;
  if (!isText(a.path) || !isText(a.artifact_type) || !isText(a.label) || !isCount(a.size)) return null;
  return { path: a.path, artifact_type: a.artifact_type, label: a.label, size: a.size };
}

function readProject(v: unknown): DevProject | null {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (!isText(p.project_path) || !isText(p.project_name) || !Array.isArray(p.artifacts)) return null;
  const artifacts = p.artifacts.map(readArtifact).filter((a): a is ProjectArtifact => a !== null);
  const total = isCount(p.total_reclaimable) ? p.total_reclaimable : artifacts.reduce((s, a) => s + a.size, 0);
  return { project_path: p.project_path, project_name: p.project_name, artifacts, total_reclaimable: total };
}

/** The search reply as the page uses it; throws on a reply of another shape. */
export function readDevProjectList(v: unknown): DevProjectList {
  if (!v || typeof v !== 'object' || !Array.isArray((v as { projects?: unknown }).projects)) {
    throw new Error(`unexpected reply: ${JSON.stringify(v)}`);
  }
  const r = v as Record<string, unknown>;
  const projects = (r.projects as unknown[]).map(readProject).filter((p): p is DevProject => p !== null);
  return {
    projects,
    total_reclaimable: isCount(r.total_reclaimable)
      ? r.total_reclaimable
      : projects.reduce((s, p) => s + p.total_reclaimable, 0),
    dirs_scanned: isCount(r.dirs_scanned) ? r.dirs_scanned : 0,
  };
}

// ---- list and selection ----------------------------------------------------

/** Larger totals first; equal totals keep the reply's order. */
export function shownProjects(result: DevProjectList | null): DevProject[] {
  if (!result) return [];
  return result.projects
    .map((p, i) => [p, i] as const)
    .sort((a, b) => b[0].total_reclaimable - a[0].total_reclaimable || a[1] - b[1])
    .map(([p]) => p);
}

/** Bytes of the shown artefacts whose path is selected. */
export function selectedSize(result: DevProjectList | null, selected: ReadonlySet<string>): number {
  if (!result) return 0;
  let sum = 0;
  for (const p of result.projects) for (const a of p.artifacts) if (selected.has(a.path)) sum += a.size;
  return sum;
}

export type CheckState = 'all' | 'some' | 'none';

export function projectCheckState(project: DevProject, selected: ReadonlySet<string>): CheckState {
  const n = project.artifacts.filter((a) => selected.has(a.path)).length;
  if (n > 0 && n === project.artifacts.length) return 'all';
  return n > 0 ? 'some' : 'none';
}

/** The selection with one path added or removed; insertion order is kept. */
export function togglePath(selected: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selected);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

/** A fully selected project is unselected; otherwise all its artefacts are added. */
export function toggleProject(selected: ReadonlySet<string>, project: DevProject): Set<string> {
  const next = new Set(selected);
  if (projectCheckState(project, selected) === 'all') project.artifacts.forEach((a) => next.delete(a.path));
  else project.artifacts.forEach((a) => next.add(a.path));
  return next;
}

/** "1 project", "2 projects": the count, the word and "s" unless it is 1. */
export const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The clean result's error line: the first error and how many follow. */
export function firstErrorLine(errors: readonly string[]): string {
  if (errors.length === 0) return '';
  return errors.length > 1 ? `${errors[0]} (+${errors.length - 1} more)` : errors[0];
}

// ---- per-type notes and glyphs -------------------------------------------

export const artifactNotes: Record<string, string> = {
  node_modules: 'Reinstall with npm/yarn/pnpm install. Usually the largest.',
  next: 'Next.js build cache. Rebuilt on next dev or build.',
  nuxt: 'Nuxt.js build output. Rebuilt on next dev or build.',
  svelte_kit: 'SvelteKit build cache. Rebuilt on next dev.',
  angular: 'Angular CLI cache. Rebuilt automatically.',
  parcel_cache: 'Parcel bundler cache. Rebuilt on next build.',
  turbo: 'Turborepo task cache. Rebuilt on next run.',
  nitro_output: 'Nitro/Nuxt server output. Rebuilt on next build.',
  dist: 'Distribution build output. Rebuilt with your build command.',
  out: 'Build output directory. Rebuilt on next build.',
  target: 'Cargo build artifacts. Rebuilt on next cargo build (slower first build).',
  build: 'Gradle/Maven build output. Rebuilt on next build.',
  gradle: 'Per-project Gradle cache. Re-downloaded on next build.',
  pycache: 'Compiled Python bytecode. Regenerated automatically on import.',
  venv: 'Python virtual environment. Recreate with python -m venv. Packages need reinstall.',
  tox: 'Tox test environments. Rebuilt on next tox run.',
  mypy_cache: 'mypy type checker cache. Rebuilt on next check.',
  pytest_cache: 'pytest cache. Rebuilt on next test run.',
  dotnet_obj: 'Intermediate build files. Rebuilt on next build.',
  dotnet_bin: 'Compiled binaries and assemblies. Rebuilt on next build.',
  vs_cache: 'Visual Studio workspace cache. Rebuilt on next open.',
  pods: 'CocoaPods dependencies. Reinstall with pod install.',
  swift_build: 'Swift Package Manager build. Rebuilt on next build.',
  dart_tool: 'Dart tool cache. Rebuilt automatically.',
  mix_build: 'Mix build output. Rebuilt on next mix compile.',
  mix_deps: 'Mix dependencies. Reinstall with mix deps.get.',
  stack_work: 'Stack build artifacts. Rebuilt on next stack build.',
  cabal_build: 'Cabal build artifacts. Rebuilt on next cabal build.',
  opam: 'opam switch data. Recreate with opam switch create.',
  zig_cache: 'Zig compilation cache. Rebuilt on next build.',
  zig_out: 'Zig build output. Rebuilt on next build.',
  vendor: 'Vendored dependencies. Reinstall with your package manager.',
};

const artifactGlyphs: Record<string, { glyph: string; color: string }> = {
  node_modules: { glyph: 'inventory_2', color: 'text-green-400' },
  target: { glyph: 'settings', color: 'text-orange-400' },
  build: { glyph: 'construction', color: 'text-blue-400' },
  dist: { glyph: 'archive', color: 'text-purple-400' },
  next: { glyph: 'web', color: 'text-cyan-400' },
  pycache: { glyph: 'memory', color: 'text-yellow-400' },
  venv: { glyph: 'code', color: 'text-emerald-400' },
  pods: { glyph: 'inventory_2', color: 'text-red-400' },
};

export function artifactGlyph(type: string): { glyph: string; color: string } {
  return Object.hasOwn(artifactGlyphs, type) ? artifactGlyphs[type] : { glyph: 'folder', color: 'text-text-muted' };
}

export function artifactNote(type: string): string | undefined {
  return Object.hasOwn(artifactNotes, type) ? artifactNotes[type] : undefined;
}
