// The quick-add exclusions of the settings. The table names folders under the
// home folder as the program's home-folder profile knows them; the program
// answers where each one lives on this system, and a preset without a folder
// here is not offered. Bare names ("node_modules") need no answer.
import { useEffect, useState } from 'react';

import { invoke } from '../../bridge';

export const EXCLUSION_PRESETS = [
  { label: 'Caches', path: '~/Library/Caches' },
  { label: 'App Support', path: '~/Library/Application Support' },
  { label: 'Xcode DerivedData', path: '~/Library/Developer/Xcode/DerivedData' },
  { label: 'node_modules', path: 'node_modules' },
  { label: '.Trash', path: '~/.Trash' },
  { label: 'Docker', path: '~/Library/Containers/com.docker.docker' },
] as const;

export interface OfferedPreset {
  label: string;
  path: string;
}

const isHomePath = (p: string) => p.startsWith('~/');

/** The presets to offer, given the program's answer for the home paths (in table order). */
export function offeredPresets(resolved: readonly (string | null)[] | null): OfferedPreset[] {
  const home = EXCLUSION_PRESETS.filter((p) => isHomePath(p.path));
  const out: OfferedPreset[] = [];
  for (const p of EXCLUSION_PRESETS) {
    if (!isHomePath(p.path)) {
      out.push({ label: p.label, path: p.path });
      continue;
    }
    const answer = resolved?.[home.indexOf(p)];
    if (typeof answer === 'string' && answer) out.push({ label: p.label, path: answer });
  }
  return out;
}

/** Asks the program once per mount; until it answers, only bare names are offered. */
export function useExclusionPresets(): OfferedPreset[] {
  const [resolved, setResolved] = useState<(string | null)[] | null>(null);
  useEffect(() => {
    let live = true;
    const paths = EXCLUSION_PRESETS.filter((p) => isHomePath(p.path)).map((p) => p.path);
    invoke<(string | null)[]>('resolve_home_presets', { paths }).then(
      (reply) => {
        if (live && Array.isArray(reply)) setResolved(reply);
      },
      (e) => console.error('Failed to resolve the exclusion presets:', e),
    );
    return () => {
      live = false;
    };
  }, []);
  return offeredPresets(resolved);
}
