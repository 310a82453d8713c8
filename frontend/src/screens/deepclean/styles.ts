// How Deep Clean draws categories and items: a colour family and glyph per
// category id, and one sentence per item label. Colours are the families'
// oklch values; a tile is its family's tile colour at 15 % opacity.

export interface ColourFamily {
  tile: string;
  /** Absent for gray, whose glyph takes the theme's tertiary text colour. */
  glyph?: string;
}

export const COLOUR_FAMILIES = {
  blue: { tile: 'oklch(62.3% .214 259.815)', glyph: 'oklch(70.7% .165 254.624)' },
  purple: { tile: 'oklch(62.7% .265 303.9)', glyph: 'oklch(71.4% .203 305.504)' },
  emerald: { tile: 'oklch(69.6% .17 162.48)', glyph: 'oklch(76.5% .177 163.223)' },
  pink: { tile: 'oklch(65.6% .241 354.308)', glyph: 'oklch(71.8% .202 349.761)' },
  green: { tile: 'oklch(72.3% .219 149.579)', glyph: 'oklch(79.2% .209 151.711)' },
  orange: { tile: 'oklch(70.5% .213 47.604)', glyph: 'oklch(75% .183 55.934)' },
  indigo: { tile: 'oklch(58.5% .233 277.117)', glyph: 'oklch(67.3% .182 276.935)' },
  red: { tile: 'oklch(63.7% .237 25.331)', glyph: 'oklch(70.4% .191 22.216)' },
  violet: { tile: 'oklch(60.6% .25 292.717)', glyph: 'oklch(70.2% .183 293.541)' },
  amber: { tile: 'oklch(76.9% .188 70.08)', glyph: 'oklch(82.8% .189 84.429)' },
  cyan: { tile: 'oklch(71.5% .143 215.221)', glyph: 'oklch(78.9% .154 211.53)' },
  teal: { tile: 'oklch(70.4% .14 182.503)', glyph: 'oklch(77.7% .152 181.912)' },
  gray: { tile: 'oklch(55.1% .027 264.364)' },
} satisfies Record<string, ColourFamily>;

export type FamilyName = keyof typeof COLOUR_FAMILIES;

export interface CategoryStyle {
  family: FamilyName;
  glyph: string;
  /** Absent for the default style: the row then counts its items. */
  description?: string;
}

export const categoryStyles: Record<string, CategoryStyle> = {
  system_caches: { family: 'blue', glyph: 'snippet_folder', description: 'System generated temporary data' },
  browsers: { family: 'purple', glyph: 'public', description: 'Chrome, Safari, Firefox cached data' },
  logs: { family: 'emerald', glyph: 'article', description: 'Old system and application logs' },
  developer: { family: 'pink', glyph: 'code', description: 'Build artifacts and package caches' },
  package_managers: { family: 'green', glyph: 'inventory_2', description: 'npm, Cargo, pip, and other package caches' },
  ide_build: { family: 'orange', glyph: 'construction', description: 'Xcode, JetBrains, and IDE build caches' },
  runtimes: { family: 'indigo', glyph: 'memory', description: 'Docker, Go, and runtime caches' },
  video_motion: { family: 'red', glyph: 'movie', description: 'Final Cut Pro, DaVinci Resolve, Premiere caches' },
  music_audio: { family: 'violet', glyph: 'music_note', description: 'Logic Pro, GarageBand, audio plugin caches' },
  photography: { family: 'amber', glyph: 'photo_camera', description: 'Lightroom, Capture One, Photoshop caches' },
  design: { family: 'cyan', glyph: 'palette', description: 'Figma, Sketch, Blender, Adobe caches' },
  general_software: { family: 'teal', glyph: 'apps', description: 'Slack, Discord, Zoom, Spotify caches' },
};

export const DEFAULT_STYLE: CategoryStyle = { family: 'gray', glyph: 'folder' };

// Own keys only: an id such as "constructor" must not reach Object.prototype.
export function styleOf(id: string): CategoryStyle {
  return Object.hasOwn(categoryStyles, id) ? categoryStyles[id] : DEFAULT_STYLE;
}

/** The tile background and glyph colour of a style, as CSS colours. */
export function tileColours(style: CategoryStyle): { background: string; glyph?: string } {
  const f: ColourFamily = COLOUR_FAMILIES[style.family];
  return { background: f.tile.replace(/\)$/, ' / 15%)'), glyph: f.glyph };
}

/** One sentence per item, by the item's label. */
export const itemDescriptions: Record<string, string> = {
  'Library Caches': 'Temporary files apps store to speed up loading. Apps will recreate them as needed.',
  'Xcode DerivedData': 'Build artifacts and indexes from Xcode projects. Next build will be slower, but everything still works.',
  'Xcode Archives': "Exported app builds for App Store or ad-hoc distribution. Only delete if you don't need to re-submit old versions.",
  'Simulator Caches': 'Cached data from iOS/watchOS simulators. Simulators will re-download resources when launched.',
  'npm Cache': 'Downloaded npm package tarballs. Packages will be re-downloaded on next install.',
  'Cargo Cache': 'Downloaded Rust crate sources and indexes. Crates will be re-fetched on next build.',
  CocoaPods: 'Cached pod specs and repo clones. Pods will be re-downloaded on next install.',
  'Gradle Cache': 'Cached Java/Android build dependencies. Dependencies re-download on next build.',
  'Chrome Cache': 'Cached web pages, images, and scripts for Google Chrome. Pages may load slower temporarily.',
  'Firefox Cache': 'Cached web pages, images, and scripts for Firefox. Pages may load slower temporarily.',
  'Safari Cache': 'Cached web pages, images, and scripts for Safari. Pages may load slower temporarily.',
  'Edge Cache': 'Cached web pages, images, and scripts for Microsoft Edge. Pages may load slower temporarily.',
  'Brave Cache': 'Cached web pages, images, and scripts for Brave. Pages may load slower temporarily.',
  'System Logs': 'macOS and app diagnostic log files. New logs will be created automatically going forward.',
  'Diagnostic Reports': 'Crash reports and hang diagnostics. Safe to remove — new reports are generated as issues occur.',
  // The cache catalogue's own sentences, for labels that no junk location uses.
  'FCP Cache': 'Cached render and analysis files. Regenerated on next use.',
  'FCP Backups': 'Library backup copies of Final Cut projects.',
  'DaVinci Resolve Cache': 'Gallery stills and cache data. Rebuilt on next open.',
  'Premiere Media Cache': 'Cached media previews and indexes. Re-indexed on next open.',
  'After Effects Cache': 'Disk cache for compositions. Re-rendered on next play.',
  'Compressor Cache': 'Transcoding cache files. Rebuilt on next encode.',
  'Motion Cache': 'Motion graphics cache data.',
  'HandBrake Cache': 'Encoding cache data.',
  'Logic Pro Cache': 'Cached audio data. Regenerated as needed.',
  'GarageBand Cache': 'Cached audio and instrument data.',
  'Ableton Cache': 'Audio analysis and cache files. Rebuilt on next scan.',
  'NI Service Center Cache': 'Plugin and sample library indexes.',
  'Lightroom Previews': 'Preview images and thumbnails. Rebuilt on next browse.',
  'Lightroom Classic Cache': 'Classic preview cache files.',
  'Photoshop Cache': 'Scratch disk and temporary files. Rebuilt as needed.',
  'Capture One Cache': 'Cached previews and adjustments.',
  'Figma Cache': 'Locally cached assets. Re-downloaded on next open.',
  'Sketch Cache': 'Document caches and previews.',
  'Blender Cache': 'Temporary render and script cache.',
  'Illustrator Cache': 'Adobe Illustrator cache data.',
  'InDesign Cache': 'Adobe InDesign cache and recovery data.',
  'Adobe XD Cache': 'Cached design assets.',
  'Slack Cache': 'Cached messages and media. Re-downloaded as needed.',
  'Discord Cache': 'Cached messages, images, and avatars.',
  'Zoom Cache': 'Meeting cache and temporary data.',
  'Teams Cache': 'Cached messages and files.',
  'Spotify Cache': 'Cached music streams and artwork.',
  'Steam Cache': 'Downloaded game data and shader cache.',
  'VS Code Cache': 'Extension host, workbench, and GPU cache.',
  'Arc Cache': 'Browsing cache and site data.',
  'Raycast Cache': 'Extension and clipboard cache.',
  'Warp Cache': 'Terminal cache data.',
};

export function itemDescription(label: string): string | undefined {
  return Object.hasOwn(itemDescriptions, label) ? itemDescriptions[label] : undefined;
}
