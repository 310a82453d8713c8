import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { fileTypeInfo } from '../../lib/fileTypes';
import { useAppStore, type LargeFile } from '../../store';
import { ItemList, type ItemRow } from './ItemList';
import { relativeFolder } from './paths';

export function largeFileRows(files: LargeFile[], root: string): ItemRow[] {
  return files.map((f) => ({
    key: f.path,
    node: { name: f.name, path: f.path, size: f.size, is_dir: false, children: [] },
    type: fileTypeInfo(f.name, false).label,
    subtitle: relativeFolder(root, f.path, f.name) || undefined,
  }));
}

export function LargeFilesView() {
  const { files, root, selectedPath, setSelectedNode } = useAppStore(
    useShallow((s) => ({
      files: s.largeFiles,
      root: s.scanRoot?.path ?? '',
      selectedPath: s.selectedNode?.path ?? null,
      setSelectedNode: s.setSelectedNode,
    })),
  );
  const rows = useMemo(() => largeFileRows(files, root), [files, root]);
  return (
    <ItemList
      label="Large files"
      scrollKey={root}
      rows={rows}
      selectedPath={selectedPath}
      onSelect={setSelectedNode}
      empty="No files found above 500 MB."
      foot={
        <>
          <span>
            {rows.length} large file{rows.length === 1 ? '' : 's'}
          </span>
          <span>•</span>
          <span>≥ 500 MB</span>
        </>
      }
    />
  );
}
