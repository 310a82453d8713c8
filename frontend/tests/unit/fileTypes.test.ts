import { describe, expect, it } from 'vitest';

import { FILE_TYPES, fileTypeInfo, glyphFor, sizeColour, sizeHue } from '../../src/lib/fileTypes';

describe('fileTypeInfo', () => {
  it.each([
    ['archive.tar.gz', false, 'Archive'],
    ['clip.MOV', false, 'Video'],
    ['Component.tsx', false, 'TypeScript'],
    ['data.csv', false, 'CSV'],
    ['notes.md', false, 'Markdown'],
    ['setup.deb', false, 'App'],
    ['Makefile', false, 'File'],
    ['zip', false, 'Archive'], // no dot: the whole name is the key
    ['.bashrc', false, 'File'],
    ['photo.jpeg.bak', false, 'File'],
    ['Library', true, 'Folder'],
    ['photos.zip', true, 'Folder'],
  ])('%s (folder %s) is %s', (name, isDir, label) => {
    expect(fileTypeInfo(name, isDir).label).toBe(label);
  });

  it('knows 58 extensions under 22 labels', () => {
    expect(FILE_TYPES.size).toBe(58);
    expect(new Set([...FILE_TYPES.values()].map((t) => t.label)).size).toBe(22);
  });
});

describe('glyphFor', () => {
  it.each([
    ['Hidden Space', false, { kind: 'hidden', colour: '#a855f7' }],
    ['Library', true, { kind: 'folder_library', colour: '#a78bfa' }],
    ['library', true, { kind: 'folder', colour: '#e8a848' }],
    ['Pods', true, { kind: 'folder_node', colour: '#4ade80' }],
    ['.Trashes', true, { kind: 'folder_trash', colour: '#6c7086' }],
    ['app.tsx', false, { kind: 'component', colour: '#61dafb' }],
    ['index.ts', false, { kind: 'ts', colour: '#3178c6' }],
    ['report.csv', false, { kind: 'spreadsheet', colour: '#4ade80' }],
    ['backup.sqlite3', false, { badge: 'SQLI', colour: '#6c7086' }],
    ['core.o', false, { badge: 'O', colour: '#6c7086' }],
    ['README', false, { kind: 'generic', colour: '#6c7086' }],
    ['zip', false, { kind: 'generic', colour: '#6c7086' }], // no "." means no extension glyph
  ])('%s (folder %s)', (name, isDir, glyph) => {
    expect(glyphFor(name, isDir)).toEqual(glyph);
  });
});

describe('sizeColour', () => {
  it.each([
    [0, 210],
    [500_000, 210],
    [1_000_000, 210],
    [50_000_000_000, 0],
    [60_000_000_000, 0],
  ])('%d bytes has hue %d', (bytes, hue) => {
    expect(sizeHue(bytes)).toBeCloseTo(hue, 6);
  });

  it('is half way at the geometric middle', () => {
    expect(sizeHue(223_606_798)).toBeCloseTo(105, 3);
  });

  it('carries saturation, lightness and the given alpha', () => {
    expect(sizeColour(500_000, 0.9)).toBe('hsla(210.00, 85%, 55%, 0.9)');
    expect(sizeColour(60e9, 0.25)).toBe('hsla(0.00, 85%, 55%, 0.25)');
  });
});
