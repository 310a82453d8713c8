// The sidebar's entries, in order. "settings" opens the settings modal
// instead of a page.
export type PageId = 'dashboard' | 'deep-clean' | 'developer' | 'app-uninstaller' | 'settings';

export interface PageEntry {
  id: PageId;
  icon: string;
  label: string;
  /** Shown only while Developer Mode is on. */
  developerOnly?: boolean;
}

export const PAGES: PageEntry[] = [
  { id: 'dashboard', icon: 'dashboard', label: 'Dashboard' },
  { id: 'deep-clean', icon: 'delete_sweep', label: 'Deep Clean' },
  { id: 'developer', icon: 'terminal', label: 'Developer', developerOnly: true },
  { id: 'app-uninstaller', icon: 'rocket_launch', label: 'App Cleaner' },
  { id: 'settings', icon: 'settings', label: 'Settings' },
];
