// The records of the two uninstaller commands, with the keys they arrive with.

export interface AssociatedData {
  path: string;
  label: string;
  size: number;
}

export interface AppInfo {
  name: string;
  bundle_id: string;
  version: string;
  app_path: string;
  app_size: number;
  icon_path: string | null;
  associated_data: AssociatedData[];
  total_size: number;
  is_system: boolean;
  last_used: number | null;
}

export interface InstalledApps {
  apps: AppInfo[];
  total_app_size: number;
  total_data_size: number;
  scan_duration_ms: number;
}

export interface UninstallResult {
  freed_bytes: number;
  removed_count: number;
  errors: string[];
}

export const EMPTY_APPS: InstalledApps = { apps: [], total_app_size: 0, total_data_size: 0, scan_duration_ms: 0 };
