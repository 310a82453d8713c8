// How a volume is named, drawn and labelled on the dashboard.

export interface DriveInfo {
  name: string;
  mount_point: string;
  total_bytes: number;
  free_bytes: number;
  used_bytes: number;
  usage_percent: number;
  fs_type: string;
  is_removable: boolean;
  is_network: boolean;
}

export function driveDisplayName(d: DriveInfo): string {
  if (d.name) return d.name;
  if (d.mount_point === '/') return 'Macintosh HD';
  return d.mount_point;
}

export function driveIcon(d: DriveInfo): string {
  if (d.is_network) return 'language';
  if (d.is_removable) return 'usb';
  if (d.mount_point === '/') return 'dns';
  return 'save';
}

export type BadgeColour = 'purple' | 'orange' | 'green' | 'blue';

export function driveBadge(d: DriveInfo): { text: string; colour: BadgeColour } {
  if (d.is_network) return { text: 'Network', colour: 'purple' };
  if (d.is_removable) return { text: 'External', colour: 'orange' };
  if (d.mount_point === '/') return { text: 'System', colour: 'green' };
  return { text: d.fs_type ? d.fs_type.toUpperCase() : 'Disk', colour: 'blue' };
}

export type BarColour = 'red' | 'orange' | 'primary';

export function usageColour(percent: number): BarColour {
  if (percent >= 90) return 'red';
  if (percent >= 75) return 'orange';
  return 'primary';
}

/** The last non-empty component of a path, or the path itself ("/" stays "/"). */
export function pathLabel(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** Rows of `list_drives` that are usable; a malformed row must not break the page. */
export function readDrives(reply: unknown): DriveInfo[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(
    (d): d is DriveInfo =>
      !!d &&
      typeof d === 'object' &&
      typeof (d as DriveInfo).mount_point === 'string' &&
      typeof (d as DriveInfo).total_bytes === 'number',
  );
}

/** A page of a list: the page count is at least 1, and page p holds items p·size … p·size+size−1. */
export function pageCount(total: number, size: number): number {
  return Math.max(1, Math.ceil(total / size));
}
