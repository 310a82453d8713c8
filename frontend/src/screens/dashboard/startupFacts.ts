// The dashboard's start-up calls: the volumes, the OS version and the
// application version. At program start they are sent before the first render,
// which waits a moment for their replies, so the start page is drawn once,
// with its content, instead of with placeholders and again with the content.
// The dashboard shown first takes those calls, every later one asks again.
import { appVersion, invoke } from '../../bridge';
import { within } from '../../lib/within';

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

interface Call {
  promise: Promise<unknown>;
  /** Set once the call has settled. */
  outcome: Outcome | null;
}

export interface StartupFacts {
  drives: Call;
  osVersion: Call;
  version: Call;
}

function call(promise: Promise<unknown>): Call {
  const c: Call = { promise, outcome: null };
  // Failures are reported where the outcome is used.
  promise.then(
    (value) => (c.outcome = { ok: true, value }),
    (error) => (c.outcome = { ok: false, error }),
  );
  return c;
}

function request(): StartupFacts {
  return {
    drives: call(invoke('list_drives')),
    osVersion: call(invoke<string>('get_os_version')),
    version: call(appVersion()),
  };
}

let early: StartupFacts | null = null;

/** Sends the calls now, for the first dashboard to take. */
export function requestStartupFactsEarly() {
  early = request();
}

/**
 * Resolves once the calls sent early have settled, or after `ms` (whichever
 * comes first); a reply that comes later is taken as before.
 */
export function startupFactsSettled(ms: number): Promise<void> {
  const facts = early;
  if (!facts) return Promise.resolve();
  return within(Promise.allSettled(Object.values(facts).map((c: Call) => c.promise)), ms).then(() => {});
}

/** The calls sent early, once; otherwise new ones. */
export function takeStartupFacts(): StartupFacts {
  const facts = early ?? request();
  early = null;
  return facts;
}
