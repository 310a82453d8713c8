// Opening a folder above the one shown (a breadcrumb, "Up one level"): the
// list of that folder takes the focus, on the folder that was left where the
// list shows it.
import { appStore, type TreeNode } from '../../store';
import { treeRows } from './TreeView';

let listWanted = false;

export function openAbove(node: TreeNode) {
  const s = appStore.getState();
  const crumbs = s.breadcrumbs;
  const at = crumbs.findIndex((c) => c.path === node.path);
  const left = at >= 0 ? crumbs[at + 1] : undefined;
  s.setFocusNode(node);
  const row = left && treeRows(node, s.minSizeThreshold).find((r) => r.node.path === left.path);
  if (row && s.viewMode === 'tree') s.setSelectedNode(row.node);
  listWanted = true;
}

export function openParent() {
  const crumbs = appStore.getState().breadcrumbs;
  if (crumbs.length >= 2) openAbove(crumbs[crumbs.length - 2]);
}

/** Whether a folder was opened from above since the last call. */
export function listFocusWanted(): boolean {
  const wanted = listWanted;
  listWanted = false;
  return wanted;
}
