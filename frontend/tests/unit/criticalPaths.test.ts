import { describe, expect, it } from 'vitest';

import { CRITICAL_PATH_COUNT, criticalPathReason } from '../../src/lib/criticalPaths';

describe('criticalPathReason', () => {
  it('has 51 rows', () => {
    expect(CRITICAL_PATH_COUNT).toBe(51);
  });

  it.each([
    // the earlier exact row wins over the later prefix row
    ['/usr/bin/ls', 'ls', 'Unix system binaries and libraries.'],
    // an item above a pattern matches it
    ['/private', 'private', 'System runtime data, logs, and databases.'],
    ['/Users/ann/Library', 'Library', 'Application data, preferences, and caches. Many apps will break.'],
    ['/Users/ann/LIBRARY', 'LIBRARY', 'Application data, preferences, and caches. Many apps will break.'],
    ['/System', 'System', 'Core macOS system files. Deleting breaks your Mac.'],
    ['/etc/hosts', 'hosts', 'System configuration files.'],
    ['/Applications/Slack.app', 'Slack.app', 'All your installed applications.'],
    ['/home/ann/.ssh', '.ssh', 'SSH keys for server access. Losing these locks you out.'],
    ['/Volumes/USB/.Trashes', '.Trashes', 'Trash storage for this volume.'],
    ['/home/ann/Photos Library.photoslibrary', 'Photos Library.photoslibrary', 'Your entire photo library. Check if backed up to iCloud.'],
  ])('%s', (path, name, reason) => {
    expect(criticalPathReason(path, name)).toBe(reason);
  });

  it.each([
    ['/', '/'],
    ['/Users/ann/Projects/app', 'app'],
    ['/usrlocal', 'usrlocal'], // a prefix only counts at a "/"
    ['/home/ann/etc', 'etc'],
    ['', '(12 other items)'], // the fold node has no path and lies above nothing
  ])('%s has no reason', (path, name) => {
    expect(criticalPathReason(path, name)).toBeNull();
  });
});
