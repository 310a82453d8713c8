// The dashboard's start-up calls: the volumes, the OS version and the
// application version. At program start they are sent before the first render,
// so the replies travel while the frame is drawn; the dashboard shown first
// takes those, every later one asks again.
import { appVersion, invoke } from '../../bridge';

export interface StartupFacts {
  drives: Promise<unknown>;
  osVersion: Promise<string>;
  version: Promise<string>;
}

function request(): StartupFacts {
  const facts = { drives: invoke('list_drives'), osVersion: invoke<string>('get_os_version'), version: appVersion() };
  // Their failures are reported where they are used.
  Object.values(facts).forEach((p) => p.catch(() => {}));
  return facts;
}

let early: StartupFacts | null = null;

/** Sends the calls now, for the first dashboard to take. */
export function requestStartupFactsEarly() {
  early = request();
}

/** The calls sent early, once; otherwise new ones. */
export function takeStartupFacts(): StartupFacts {
  const facts = early ?? request();
  early = null;
  return facts;
}
