import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { fileTypeInfo } from '../../lib/fileTypes';
import { formatBytes } from '../../lib/format';
import { logInfo } from '../../lib/log';
import { appStore, HIDDEN_SPACE_NAME, useAppStore, type TreeNode } from '../../store';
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
        type: hiddenSpace ? 'System' : fileTypeInfo(c.name, c.is_dir).label,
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

export function TreeView() {
  const { focus, threshold, selectedPath, setSelectedNode } = useAppStore(
    useShallow((s) => ({
      focus: s.focusNode,
      threshold: s.minSizeThreshold,
      selectedPath: s.selectedNode?.path ?? null,
      setSelectedNode: s.setSelectedNode,
    })),
  );
  const rows = useMemo(() => treeRows(focus, threshold), [focus, threshold]);
  return (
    <ItemList
      label="Folder contents"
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
