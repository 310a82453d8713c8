// Byte counts, durations and dates as every screen shows them. Units are
// decimal (1 KB = 1000 bytes); rounding takes the nearest value, ties up.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/** The power of 1000 for n, from 0 (bytes) to 4 (terabytes), computed exactly. */
function exponent(n: number): number {
  let e = 0;
  while (e < 4 && Math.abs(n) >= 1000 ** (e + 1)) e++;
  return e;
}

/** value / 1000^e rounded half up to `decimals` places, as text. */
function roundedText(value: number, e: number, decimals: number): string {
  const scale = 10 ** decimals;
  const negative = value < 0;
  // One division by a power of ten keeps a decimal tie an exact tie, which
  // toFixed (binary) would not: 1005 B is 1.01 KB.
  const scaled = Math.floor(Math.abs(value) / 10 ** (3 * e - decimals) + 0.5);
  const whole = Math.floor(scaled / scale);
  const frac = scaled - whole * scale;
  const text = decimals === 0 ? `${whole}` : `${whole}.${String(frac).padStart(decimals, '0')}`;
  return negative && scaled !== 0 ? `-${text}` : text;
}

function valid(n: number): boolean {
  return typeof n === 'number' && Number.isFinite(n);
}

export function formatBytes(n: number): string {
  if (!valid(n) || n === 0) return '0 B';
  const e = exponent(n);
  return `${roundedText(n, e, e === 0 ? 0 : 2)} ${UNITS[e]}`;
}

export function formatBytesParts(n: number): { value: string; unit: string } {
  if (!valid(n) || n === 0) return { value: '0', unit: 'B' };
  const e = exponent(n);
  return { value: roundedText(n, e, e === 0 ? 0 : 1), unit: UNITS[e] };
}

export function formatDuration(ms: number): string {
  if (!valid(ms)) return '0 ms';
  if (ms < 1000) return `${ms} ms`;
  return `${roundedText(ms, 1, 1)} s`;
}

const dateFormat = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const dateTimeFormat = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
  hour12: true,
});

// A stored date that does not parse shows a dash instead of breaking the page.
function format(iso: string, f: Intl.DateTimeFormat): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '—' : f.format(d);
}

export const formatDate = (iso: string) => format(iso, dateFormat);
export const formatDateTime = (iso: string) => format(iso, dateTimeFormat);
