// Deep Clean's state and its loads: the Trash, the junk list and the
// software-cache groups, each answered from its three-minute cache unless
// forced, and the clean that refreshes all three.
import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText, invoke } from '../../bridge';
import { appStore } from '../../store';
import { dropAllCaches, junkListCache, softwareListCache, trashInfoCache } from './caches';
import { pathsToClean, selectionAfterJunkLoad, withIds } from './listing';
import {
  EMPTY_LIST,
  EMPTY_TRASH,
  readCategoryList,
  readCleanResult,
  readTrashInfo,
  type CategoryList,
  type CleanCategory,
  type CleanResult,
  type TrashInfo,
} from './records';

export function useDeepClean(showSoftwareCaches: boolean) {
  const [trashInfo, setTrashInfo] = useState<TrashInfo | null>(null);
  const [junkList, setJunkList] = useState<CategoryList | null>(null);
  const [softwareList, setSoftwareListState] = useState<CategoryList | null>(null);
  const [trashLoading, setTrashLoading] = useState(true);
  const [junkLoading, setJunkLoading] = useState(true);
  const [softwareLoading, setSoftwareLoadingState] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [cleaning, setCleaning] = useState(false);
  const [cleanResult, setCleanResult] = useState<CleanResult | null>(null);

  // Async loads read these at the moment their reply arrives.
  const softwareRef = useRef<CategoryList | null>(null);
  const softwareLoadingRef = useRef(false);
  const cleaningRef = useRef(false);
  const setSoftwareList = (list: CategoryList) => {
    softwareRef.current = list;
    setSoftwareListState(list);
  };
  const setSoftwareLoading = (on: boolean) => {
    softwareLoadingRef.current = on;
    setSoftwareLoadingState(on);
  };

  const loadTrash = useCallback(async (force: boolean) => {
    const cached = force ? null : trashInfoCache.fresh();
    if (cached) {
      setTrashInfo(cached);
      setTrashLoading(false);
      return;
    }
    setTrashLoading(true);
    let info: TrashInfo;
    try {
      info = readTrashInfo(await invoke('get_trash_size'));
    } catch (e) {
      console.error('[DeepClean] get_trash_size failed:', errorText(e));
      info = EMPTY_TRASH;
    }
    console.log('[DeepClean] trash result:', info);
    trashInfoCache.store(info);
    setTrashInfo(info);
    setTrashLoading(false);
  }, []);

  const loadJunk = useCallback(async (force: boolean, afterClean = false) => {
    const cached = force ? null : junkListCache.fresh();
    if (cached) {
      setJunkList(cached);
      setSelected((sel) => selectionAfterJunkLoad(cached, sel, softwareRef.current));
      setJunkLoading(false);
      return;
    }
    setJunkLoading(true);
    if (!afterClean) setCleanResult(null);
    let list: CategoryList;
    try {
      list = readCategoryList(await invoke('scan_cleanable_items'), 'scan_cleanable_items');
    } catch (e) {
      console.error('[DeepClean] scan_cleanable_items failed:', errorText(e));
      list = EMPTY_LIST;
    }
    junkListCache.store(list);
    setJunkList(list);
    setSelected((sel) => selectionAfterJunkLoad(list, sel, softwareRef.current));
    setJunkLoading(false);
    appStore.setState({ lastDeepCleanDate: new Date().toISOString() });
  }, []);

  const loadSoftware = useCallback(async (force: boolean) => {
    const cached = force ? null : softwareListCache.fresh();
    if (cached) {
      setSoftwareList(cached);
      setSelected((sel) => withIds(sel, cached));
      return;
    }
    setSoftwareLoading(true);
    try {
      const list = readCategoryList(await invoke('scan_software_caches'), 'scan_software_caches');
      softwareListCache.store(list);
      setSoftwareList(list);
      setSelected((sel) => withIds(sel, list));
    } catch (e) {
      console.error('[DeepClean] scan_software_caches failed:', errorText(e));
    }
    setSoftwareLoading(false);
  }, []);

  useEffect(() => {
    void loadTrash(false);
    void loadJunk(false);
  }, [loadTrash, loadJunk]);

  useEffect(() => {
    if (showSoftwareCaches && !softwareRef.current && !softwareLoadingRef.current) void loadSoftware(false);
  }, [showSoftwareCaches, loadSoftware]);

  const clean = async (listed: CleanCategory[]) => {
    const paths = pathsToClean(listed, selected);
    if (paths.length === 0 || cleaningRef.current) return;
    cleaningRef.current = true;
    setCleaning(true);
    try {
      const result = readCleanResult(await invoke('clean_items', { paths, permanent: false }));
      setCleanResult(result);
      dropAllCaches();
      void loadJunk(true, true);
      void loadTrash(true);
      if (appStore.getState().showSoftwareCaches) void loadSoftware(true);
    } catch (e) {
      setCleanResult({ freed_bytes: 0, cleaned_count: 0, errors: [errorText(e)] });
    }
    cleaningRef.current = false;
    setCleaning(false);
  };

  const trashEmptied = () => {
    trashInfoCache.drop();
    void loadTrash(true);
  };

  return {
    trashInfo,
    junkList,
    softwareList,
    trashLoading,
    junkLoading,
    softwareLoading,
    selected,
    setSelected,
    expanded,
    setExpanded,
    cleaning,
    cleanResult,
    dismissResult: () => setCleanResult(null),
    loadTrash,
    loadJunk,
    clean,
    trashEmptied,
  };
}
