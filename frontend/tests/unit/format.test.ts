import { describe, expect, it } from 'vitest';

import { formatBytes, formatBytesParts, formatDate, formatDateTime, formatDuration } from '../../src/lib/format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [999, '999 B'],
    [1000, '1.00 KB'],
    [1005, '1.01 KB'], // a decimal tie rounds up (binary toFixed would say 1.00)
    [1004, '1.00 KB'],
    [999_999, '1000.00 KB'],
    [1_000_000, '1.00 MB'],
    [524_288_000, '524.29 MB'],
    [1e9, '1.00 GB'], // ln(1e9)/ln(1000) is 2.9999… in floating point
    [1e12, '1.00 TB'],
    [5e15, '5000.00 TB'],
    [Number.NaN, '0 B'],
  ])('%d bytes → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatBytesParts', () => {
  it.each([
    [0, '0', 'B'],
    [999, '999', 'B'],
    [1_500_000, '1.5', 'MB'],
    [1_050, '1.1', 'KB'],
    [2e9, '2.0', 'GB'],
  ])('%d bytes → %s %s', (n, value, unit) => {
    expect(formatBytesParts(n)).toEqual({ value, unit });
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1050, '1.1 s'],
    [61_240, '61.2 s'],
  ])('%d ms → %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('dates (TZ=UTC)', () => {
  it('formats a date in US English', () => {
    expect(formatDate('2025-01-05T15:07:00.000Z')).toBe('Jan 5, 2025');
  });
  it('formats a time with a 12-hour clock', () => {
    expect(formatDateTime('2025-01-05T15:07:00.000Z')).toBe('Jan 5, 3:07 PM');
    expect(formatDateTime('2025-11-25T00:05:00.000Z')).toBe('Nov 25, 12:05 AM');
  });
  it('shows a dash for a text that is not a date instead of throwing', () => {
    expect(formatDate('yesterday-ish')).toBe('—');
    expect(formatDateTime('')).toBe('—');
  });
});
