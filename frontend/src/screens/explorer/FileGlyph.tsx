// Line drawings of item kinds on a 20×20 grid, stroked 1.5 wide and unfilled.
import type { ReactNode } from 'react';

import { glyphFor, type GlyphKind } from '../../lib/fileTypes';

const FOLDER = 'M2.5 6a1.5 1.5 0 0 1 1.5-1.5h3.6l1.8 2H16a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5H4A1.5 1.5 0 0 1 2.5 15z';
const PAGE = 'M5 2.5h6.5l3.5 3.5v11.5H5z M11.5 2.5V6H15';

const folder = (emblem?: ReactNode) => (
  <>
    <path d={FOLDER} />
    {emblem}
  </>
);
const page = (emblem?: ReactNode) => (
  <>
    <path d={PAGE} />
    {emblem}
  </>
);

const DRAWINGS: Record<GlyphKind, ReactNode> = {
  folder: folder(),
  folder_node: folder(<path d="M10 9l2.6 1.5v3L10 15l-2.6-1.5v-3z" />),
  folder_git: folder(<path d="M8 9.5v4.5 M8 11.5h2.5a1.5 1.5 0 0 0 1.5-1.5 M12 10a.01.01 0 1 0 0-.01 M8 14a.01.01 0 1 0 0-.01" />),
  folder_apps: folder(<path d="M7.5 9.5h2v2h-2z M10.5 9.5h2v2h-2z M7.5 12.5h2v2h-2z M10.5 12.5h2v2h-2z" />),
  folder_library: folder(<path d="M8 9v5.5 M10 9v5.5 M11.5 9.3l1.5 5" />),
  folder_downloads: folder(<path d="M10 8.5v5 M7.8 11.5l2.2 2.2 2.2-2.2" />),
  folder_trash: folder(<path d="M7.5 10h5 M8.3 10l.5 4.5h2.4l.5-4.5 M9.3 10v-.8h1.4v.8" />),
  folder_src: folder(<path d="M8.5 9.5L7 11.8l1.5 2.2 M11.5 9.5l1.5 2.3-1.5 2.2" />),
  archive: page(<path d="M8.5 4v1.5 M8.5 7v1.5 M8.5 10v1.5 M7.5 13h2v2.5h-2z" />),
  video: (
    <>
      <rect x="2.5" y="5" width="11" height="10" rx="1.5" />
      <path d="M13.5 8.5l4-2.5v8l-4-2.5" />
    </>
  ),
  disk_image: (
    <>
      <circle cx="10" cy="10" r="7.5" />
      <circle cx="10" cy="10" r="2" />
    </>
  ),
  image: (
    <>
      <rect x="2.5" y="3.5" width="15" height="13" rx="1.5" />
      <circle cx="7" cy="8" r="1.5" />
      <path d="M2.5 14l4.5-4 4 3.5 2.5-2 4 3" />
    </>
  ),
  pdf: page(<path d="M7.5 15v-4h1.3a1.2 1.2 0 0 1 0 2.4H7.5 M11 11v4h.8a1.5 1.5 0 0 0 1.5-1.5v-1a1.5 1.5 0 0 0-1.5-1.5z" />),
  document: page(<path d="M7.5 9.5h5 M7.5 12h5 M7.5 14.5h3.5" />),
  spreadsheet: page(<path d="M7.5 9h5v6h-5z M7.5 12h5 M10 9v6" />),
  text: page(<path d="M7.5 10h5 M7.5 12.5h5 M7.5 15h3" />),
  presentation: (
    <>
      <rect x="2.5" y="3.5" width="15" height="10" rx="1" />
      <path d="M10 13.5v3 M7 17.5h6 M6 10.5l2.5-2.5 2 2 3-3" />
    </>
  ),
  js: page(<path d="M9 9.5v4a1.5 1.5 0 0 1-2.5 1 M13 10a1.3 1.3 0 0 0-2 .5c0 1.6 2.3 1 2.3 2.6a1.3 1.3 0 0 1-2.3.6" />),
  ts: page(<path d="M6.5 9.5h3.5 M8.25 9.5v5.5 M13.3 10a1.3 1.3 0 0 0-2 .5c0 1.6 2.3 1 2.3 2.6a1.3 1.3 0 0 1-2.3.6" />),
  component: (
    <>
      <circle cx="10" cy="10" r="1.2" />
      <ellipse cx="10" cy="10" rx="7.5" ry="3" />
      <ellipse cx="10" cy="10" rx="7.5" ry="3" transform="rotate(60 10 10)" />
      <ellipse cx="10" cy="10" rx="7.5" ry="3" transform="rotate(120 10 10)" />
    </>
  ),
  python: (
    <path d="M10 2.5c-3 0-3.5 1.2-3.5 2.5V7H10v1H5c-1.5 0-2.5 1.3-2.5 3.5S3.5 15 5 15h1.5v-2.3c0-1.3 1-2.2 2.3-2.2h3.4c1.2 0 2-1 2-2.2V5c0-1.4-1.5-2.5-4.2-2.5z M10 17.5c3 0 3.5-1.2 3.5-2.5V13H10v-1h5c1.5 0 2.5-1.3 2.5-3.5S16.5 5 15 5h-1.5" />
  ),
  rust: (
    <>
      <circle cx="10" cy="10" r="6" />
      <path d="M10 2.5v1.5 M10 16v1.5 M2.5 10H4 M16 10h1.5 M4.7 4.7l1 1 M14.3 14.3l1 1 M4.7 15.3l1-1 M14.3 5.7l1-1 M7.5 13V7.5h3a1.5 1.5 0 0 1 0 3h-3 M10.5 10.5L12.5 13" />
    </>
  ),
  code: page(<path d="M8.5 10l-2 2 2 2 M11.5 10l2 2-2 2" />),
  json: page(<path d="M8.5 9.5c-1 0-1 .5-1 1.3s-.5 1.2-1 1.2c.5 0 1 .4 1 1.2s0 1.3 1 1.3 M11.5 9.5c1 0 1 .5 1 1.3s.5 1.2 1 1.2c-.5 0-1 .4-1 1.2s0 1.3-1 1.3" />),
  audio: (
    <>
      <path d="M7.5 14.5V4.5l9-2v10" />
      <circle cx="5.5" cy="14.5" r="2" />
      <circle cx="14.5" cy="12.5" r="2" />
    </>
  ),
  app: (
    <>
      <rect x="3" y="3" width="14" height="14" rx="3.5" />
      <path d="M7 13l3-7 3 7 M8 11h4" />
    </>
  ),
  hidden: (
    <>
      <path d="M2.5 10s2.7-5 7.5-5 7.5 5 7.5 5-2.7 5-7.5 5-7.5-5-7.5-5z" />
      <circle cx="10" cy="10" r="2.2" />
      <path d="M3.5 3.5l13 13" />
    </>
  ),
  generic: page(),
};

export function FileGlyph({ name, isDir, size = 20 }: { name: string; isDir: boolean; size?: number }) {
  const glyph = glyphFor(name, isDir);
  const common = {
    width: size,
    height: size,
    viewBox: '0 0 20 20',
    fill: 'none',
    stroke: glyph.colour,
    strokeWidth: 1.5,
    strokeLinecap: 'round' as const,
    strokeLinejoin: 'round' as const,
    className: 'shrink-0',
    'aria-hidden': true,
  };
  if ('badge' in glyph) {
    const fontSize = size <= 16 ? 5 : size <= 20 ? 6 : 8;
    return (
      <svg {...common} data-glyph="badge">
        <path d={PAGE} />
        <text
          x="10"
          y="14"
          textAnchor="middle"
          fontFamily="ui-monospace, monospace"
          fontSize={fontSize}
          fontWeight={700}
          fill={glyph.colour}
          stroke="none"
        >
          {glyph.badge}
        </text>
      </svg>
    );
  }
  return (
    <svg {...common} data-glyph={glyph.kind}>
      {DRAWINGS[glyph.kind]}
    </svg>
  );
}
