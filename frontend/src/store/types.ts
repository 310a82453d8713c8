// Records as the program sends them (snake_case keys) and the page's own
// history entry.

export interface TreeNode {
  name: string;
  path: string;
  size: number;
  is_dir: boolean;
  children: TreeNode[];
}

export interface LargeFile {
  name: string;
  path: string;
  size: number;
}

export interface ScanResult {
  tree: TreeNode;
  large_files: LargeFile[];
  hidden_space: number;
}

export interface ScanProgress {
  files_found: number;
  dirs_found: number;
  total_size: number;
  elapsed_ms: number;
}

export interface ScanHistoryEntry {
  id: string;
  path: string;
  date: string;
  size: number;
  duration_ms: number;
  status: 'completed';
}

export type ViewMode = 'tree' | 'large-files';
