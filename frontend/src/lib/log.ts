// Page log records into the program's log, and the program's log mirrored
// into the page's console.
import { invoke, listen, type Unlisten } from '../bridge';

type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';

// The program's log levels by number, as the log service takes and sends them.
const LEVEL_NUMBER: Record<Level, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

/** "fn@file:line:col" of the caller of logInfo/logWarn, from the stack. */
export function callerLocation(stack: string | undefined, depth = 2): string {
  const lines = (stack ?? '').split('\n').filter((l) => /:\d+:\d+\)?\s*$/.test(l));
  const line = lines[depth]?.trim();
  if (!line) return 'unknown';
  // V8: "at fn (file:1:2)" or "at file:1:2"; JavaScriptCore/Firefox: "fn@file:1:2".
  const v8 = /^at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/.exec(line);
  if (v8) return `${v8[1] ?? '<anonymous>'}@${v8[2]}:${v8[3]}:${v8[4]}`;
  const jsc = /^(.*?)@(.+):(\d+):(\d+)$/.exec(line);
  if (jsc) return `${jsc[1] || '<anonymous>'}@${jsc[2]}:${jsc[3]}:${jsc[4]}`;
  return line;
}

function record(level: Level, message: string) {
  // Frames with a position: [0] record, [1] logInfo/logWarn, [2] their caller.
  const location = callerLocation(new Error().stack, 2);
  // Nobody waits for a log record, and a failed one must not surface.
  invoke('plugin:log|log', { level: LEVEL_NUMBER[level], message, location }).catch(() => {});
}

export function logInfo(message: string) {
  record('info', message);
}

export function logWarn(message: string) {
  record('warn', message);
}

// ESC or CSI introducer, parameters, final letter.
// eslint-disable-next-line no-control-regex
const ANSI = /(?:\u001b\[|\u009b)[0-9;?]*[A-Za-z]|\u001b[A-Za-z]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI, '');
}

const LEVELS: Record<string, Level> = {
  '1': 'trace', '2': 'debug', '3': 'info', '4': 'warn', '5': 'error',
  trace: 'trace', debug: 'debug', info: 'info', warn: 'warn', warning: 'warn', error: 'error',
};

/** Mirrors every program log record into the console at its level. */
export function attachConsole(): Promise<Unlisten> {
  return listen<{ level?: unknown; message?: unknown }>('log://log', (rec) => {
    if (!rec || typeof rec !== 'object') return;
    const level = LEVELS[String(rec.level).toLowerCase()] ?? 'info';
    const message = stripAnsi(String(rec.message ?? ''));
    const sink = level === 'trace' ? console.debug : console[level];
    sink.call(console, message);
  });
}
