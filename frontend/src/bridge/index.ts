// The page's only way to the program: commands, events and the shell's
// services, through the global object the shell installs (see README.md in
// this folder for the contract the shell implements).

export type Unlisten = () => void;

export interface BrenvikBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __BRENVIK__?: BrenvikBridge;
  }
}

function bridge(): BrenvikBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__BRENVIK__;
}

/** Calls a command or shell service; rejects with the command's error value. */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(`Bridge unavailable: ${cmd}`);
  try {
    return Promise.resolve(b.invoke(cmd, args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * The payload of one delivered event. The shell may hand listeners the bare
 * payload or an envelope {event, id, payload}; both reach handlers as the
 * payload alone.
 */
export function eventPayload(event: string, delivered: unknown): unknown {
  if (delivered && typeof delivered === 'object' && !Array.isArray(delivered)) {
    const d = delivered as { event?: unknown; id?: unknown; payload?: unknown };
    if (d.event === event && typeof d.id === 'number' && 'payload' in d) return d.payload;
  }
  return delivered;
}

/** Subscribes to an event; resolves with the function that ends it. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return () => {};
  const stop = await b.listen(event, (delivered) => handler(eventPayload(event, delivered) as T));
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stop();
  };
}

/** A failure value as the text the pages show. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

// ---- shell services -------------------------------------------------------

export const showWindow = () => invoke<null>('plugin:window|show', { label: 'main' });

export const appVersion = () => invoke<string>('plugin:app|version');

/** The page as painted now, blurred (sigma in CSS px) under a tint: a data: URL. */
export const pageBackdrop = (sigma: number, tint: string, alpha: number) =>
  invoke<string>('plugin:webview|backdrop', { sigma, tint, alpha });

export const homeDir = () => invoke<string>('plugin:path|home_dir');

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

export const revealItemInDir = (path: string) =>
  invoke<null>('plugin:opener|reveal_item_in_dir', { paths: [path] });

let pickerOpen = false;

/**
 * One folder from the folder picker, or null when the user cancels. One
 * picker at a time: a call while one is open answers null at once, as a
 * cancel, so a double click opens one picker and acts once.
 */
export async function pickFolder(title?: string): Promise<string | null> {
  if (pickerOpen) return null;
  pickerOpen = true;
  try {
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
      directory: true,
      multiple: false,
      ...(title ? { title } : {}),
    });
    if (Array.isArray(chosen)) return typeof chosen[0] === 'string' ? chosen[0] : null;
    return typeof chosen === 'string' ? chosen : null;
  } finally {
    pickerOpen = false;
  }
}

export const confirmDialog = (message: string, title?: string) =>
  invoke<boolean>('plugin:dialog|confirm', { message, ...(title ? { title } : {}), kind: 'warning' }).then(
    (answer) => answer === true,
  );

export const restartApp = () => invoke<null>('plugin:process|restart');

export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type UpdateProgress =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const checkUpdate = () => invoke<UpdateHandle | null>('plugin:updater|check');

/** Downloads and installs `update`, passing each progress message on. */
export async function downloadAndInstall(update: UpdateHandle, onProgress: (p: UpdateProgress) => void) {
  const stop = await listen<UpdateProgress>('updater://progress', onProgress);
  try {
    await invoke<null>('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    stop();
  }
}

/** A URL of the shell's asset scheme for an icon, named by the path text the scan reply gave. */
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** Window focus changes: true when the window gains the focus. */
export const onWindowFocus = (handler: (focused: boolean) => void) =>
  listen<unknown>('window://focus', (p) => handler(p === true));
