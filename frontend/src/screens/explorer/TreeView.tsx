import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { fileTypeInfo } from '../../lib/fileTypes';
import { formatBytes } from '../../lib/format';
import { logInfo } from '../../lib/log';
import { appStore, HIDDEN_SPACE_NAME, useAppStore, type TreeNode } from '../../store';
import { startScan } from '../../store/scan';
import { ItemList, type ItemRow } from './ItemList';

/** The rows of a folder: its children above 0 bytes and at least the threshold, in the folder's order. */
export function treeRows(focus: TreeNode | null, threshold: number): ItemRow[] {
  if (!focus) return [];
  return focus.children
    .filter((c) => c.size > 0 && c.size >= threshold)
    .map((c) => {
      const hiddenSpace = c.name === HIDDEN_SPACE_NAME && !c.is_dir;
      return {
        // The fold node has no path, and a real ".hidden-space" file would
        // share the Hidden Space node's path.
        key: hiddenSpace ? `hidden-space:${c.path}` : c.path || `fold:${c.name}`,
        node: c,
        type: hiddenSpace ? 'System' : c.path === '' ? 'Other items' : fileTypeInfo(c.name, c.is_dir).label,
        hiddenSpace,
      };
    });
}

/** Opens a folder row: focus it when its children are here, else fetch them. */
export function openNode(node: TreeNode) {
  const state = appStore.getState();
  if (state.isScanning || !node.is_dir || node.path === '') return;
  const loaded = node.children.length;
  const action = loaded > 0 ? 'setFocusNode' : 'expandNode';
  logInfo(`[nav] double-click path=${node.path} children=${loaded} action=${action}`);
  if (loaded > 0) state.setFocusNode(node);
  else void state.expandNode(node.path);
}

/** Scans the result's root again; the dashboard shows the scan as it runs. */
function scanAgain() {
  const state = appStore.getState();
  const root = state.scanRoot;
  if (!root || state.isScanning) return;
  const label = state.scanLabel;
  state.reset();
  state.setScanLabel(label);
  void startScan(appStore, root.path, false);
}

function NotLoaded({ root }: { root: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center" data-testid="folder-not-loaded">
      <span className="material-icons text-text-muted" style={{ fontSize: 32 }} aria-hidden="true">
        cloud_off
      </span>
      <p className="font-semibold text-white">The contents of this folder are no longer loaded.</p>
      <p className="max-w-[360px] text-[12px] text-text-muted">
        The scan's details were released after items were moved to the Trash, or after 15 minutes. Scan {root} again to see them.
      </p>
      <button type="button" className="btn btn-primary gap-2" onClick={scanAgain}>
        <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
          refresh
        </span>
        Scan Again
      </button>
    </div>
  );
}

export function TreeView() {
  const { focus, threshold, selectedPath, setSelectedNode, unloaded, rootPath } = useAppStore(
    useShallow((s) => ({
      focus: s.focusNode,
      threshold: s.minSizeThreshold,
      selectedPath: s.selectedNode?.path ?? null,
      setSelectedNode: s.setSelectedNode,
      unloaded: s.unloadedFolder !== null && s.unloadedFolder === s.focusNode?.path,
      rootPath: s.scanRoot?.path ?? '',
    })),
  );
  const rows = useMemo(() => treeRows(focus, threshold), [focus, threshold]);
  return (
    <ItemList
      label="Folder contents"
      emptyView={unloaded ? <NotLoaded root={rootPath} /> : undefined}
      scrollKey={focus?.path ?? ''}
      rows={rows}
      selectedPath={selectedPath}
      onSelect={setSelectedNode}
      onOpen={openNode}
      empty="This folder is empty."
      foot={
        <>
          <span>{rows.length} items shown</span>
          <span>•</span>
          <span>{formatBytes(focus?.size ?? 0)} Total</span>
        </>
      }
    />
  );
}
