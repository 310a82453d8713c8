// Known system and user locations whose removal does real harm. The
// inspector warns before such an item is deleted; it refuses nothing.

type Kind = 'exact' | 'prefix' | 'name';

// First match wins, so the order matters: /usr/bin/ls reports "/usr".
const CRITICAL_PATHS: [Kind, string, string][] = [
  ['exact', '/system', 'Core macOS system files. Deleting breaks your Mac.'],
  ['prefix', '/system/library', 'macOS system frameworks and services.'],
  ['exact', '/usr', 'Unix system binaries and libraries.'],
  ['prefix', '/usr/bin', 'Essential system command-line tools.'],
  ['prefix', '/usr/lib', 'Core system shared libraries.'],
  ['prefix', '/usr/sbin', 'System administration binaries.'],
  ['prefix', '/usr/local/bin', 'Homebrew and user-installed CLI tools.'],
  ['exact', '/bin', 'Essential Unix command-line tools (bash, ls, cp, etc.).'],
  ['exact', '/sbin', 'Critical system binaries for boot and recovery.'],
  ['exact', '/private/var', 'System runtime data, logs, and databases.'],
  ['prefix', '/private/var/db', 'System databases including security and spotlight indexes.'],
  ['exact', '/etc', 'System configuration files.'],
  ['exact', '/private/etc', 'System configuration files.'],
  ['exact', '/tmp', 'Temporary files used by running processes.'],
  ['exact', '/var', 'System variable data (symlink to /private/var).'],
  ['name', 'library', 'Application data, preferences, and caches. Many apps will break.'],
  ['prefix', '/library/frameworks', 'Shared system frameworks used by multiple apps.'],
  ['prefix', '/library/launchdaemons', 'System-level background services.'],
  ['prefix', '/library/launchagents', 'User-level background services.'],
  ['name', 'preferences', 'App settings and configurations. Deleting resets all apps.'],
  ['name', 'keychains', 'Passwords, certificates, and encryption keys. Data loss risk.'],
  ['name', 'keychain-db', 'Keychain database. Deleting loses all saved passwords.'],
  ['name', 'containers', 'Sandboxed app data. Apps may lose all their data.'],
  ['name', 'group containers', 'Shared app data between related apps.'],
  ['name', 'application scripts', 'Automation scripts for sandboxed apps.'],
  ['name', 'safari', 'Safari browser data — bookmarks, history, and extensions.'],
  ['name', 'mail', 'Mail app data — emails, accounts, and attachments.'],
  ['name', 'messages', 'iMessage and SMS history.'],
  ['name', 'photos library.photoslibrary', 'Your entire photo library. Check if backed up to iCloud.'],
  ['name', 'music', 'Music library and iTunes/Apple Music data.'],
  ['name', 'desktop', 'Your desktop files. Often synced with iCloud.'],
  ['name', 'documents', 'Primary user data storage.'],
  ['name', 'downloads', 'May contain installers or un-backed-up files.'],
  ['name', '.git', 'Git repository history. Deleting loses all version control.'],
  ['name', '.ssh', 'SSH keys for server access. Losing these locks you out.'],
  ['name', '.gnupg', 'GPG encryption keys. May be unrecoverable.'],
  ['name', '.zshrc', 'Shell configuration. Customizations will be lost.'],
  ['name', '.bash_profile', 'Shell configuration. Customizations will be lost.'],
  ['name', '.spotlight-v100', 'Spotlight search index. Will rebuild but takes time.'],
  ['name', '.fseventsd', 'File system event logs used by Time Machine and Spotlight.'],
  ['name', '.trashes', 'Trash storage for this volume.'],
  ['name', '.localized', 'Translates folder names in Finder. Harmless but system-managed.'],
  ['name', '.cfusertextencoding', 'Controls text encoding for your user account.'],
  ['name', '.volumeicon.icns', 'Custom icon for this disk volume.'],
  ['exact', '/applications', 'All your installed applications.'],
  ['name', 'finder.app', 'macOS Finder. Deleting breaks file browsing.'],
  ['name', 'safari.app', 'Built-in browser. Cannot be easily reinstalled.'],
  ['name', 'app store.app', 'Needed to install and update apps.'],
  ['name', 'system preferences.app', 'macOS settings. Critical system app.'],
  ['name', 'system settings.app', 'macOS settings. Critical system app.'],
  ['name', 'terminal.app', 'Command-line access. Needed for system recovery.'],
];

export const CRITICAL_PATH_COUNT = CRITICAL_PATHS.length;

// The item is the location, lies below it, or holds it.
function related(path: string, pattern: string): boolean {
  if (path === '') return false;
  return path === pattern || path.startsWith(`${pattern}/`) || pattern.startsWith(`${path}/`);
}

/** Why deleting the item at `path` (named `name`) is risky, or null. */
export function criticalPathReason(path: string, name: string): string | null {
  const p = path.toLowerCase();
  const n = name.toLowerCase();
  for (const [kind, pattern, reason] of CRITICAL_PATHS) {
    if (kind === 'name' ? n === pattern : related(p, pattern)) return reason;
  }
  return null;
}
