// Pure helpers over result trees. Trees in the store are never changed in
// place: every change copies the nodes on the changed path and reuses the
// rest, so unchanged subtrees keep their identity.
import type { ScanResult, TreeNode } from './types';

/** `target` is `dir` itself or lies below it. */
export function isAtOrBelow(target: string, dir: string): boolean {
  if (dir === '') return false;
  if (target === dir) return true;
  if (!target.startsWith(dir)) return false;
  return dir.endsWith('/') || target[dir.length] === '/';
}

/** A child the descent may enter on the way to `target`. */
function leadsTo(child: TreeNode, target: string): boolean {
  return child.is_dir && isAtOrBelow(target, child.path);
}

export function joinPath(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

export function findNode(root: TreeNode, path: string): TreeNode | null {
  if (root.path === path) return root;
  for (const child of root.children) {
    if (!leadsTo(child, path)) continue;
    const hit = findNode(child, path);
    if (hit) return hit;
  }
  return null;
}

export function replaceChildren(root: TreeNode, path: string, children: TreeNode[]): TreeNode {
  if (root.path === path) return { ...root, children };
  for (let i = 0; i < root.children.length; i++) {
    const child = root.children[i];
    if (!leadsTo(child, path)) continue;
    const next = replaceChildren(child, path, children);
    if (next !== child) {
      const copy = root.children.slice();
      copy[i] = next;
      return { ...root, children: copy };
    }
  }
  return root;
}

export function buildBreadcrumbs(root: TreeNode, path: string): TreeNode[] {
  const trail: TreeNode[] = [];
  const visit = (node: TreeNode): boolean => {
    trail.push(node);
    if (node.path === path) return true;
    for (const child of node.children) {
      if (visit(child)) return true;
    }
    trail.pop();
    return false;
  };
  return visit(root) ? trail : [];
}

/**
 * The tree after the item at `path` (of `size` bytes) went away: every folder
 * on the way down shrinks by `size` and loses a direct child at `path`. Sizes
 * stop at 0 rather than going negative when the figures disagree. A folder
 * that shrank may now be smaller than a sibling, so each folder on the way
 * keeps its children largest first.
 */
export function pruneNode(root: TreeNode, path: string, size: number): TreeNode {
  const children: TreeNode[] = [];
  for (const child of root.children) {
    if (child.path === path) continue;
    children.push(child.is_dir && child.path !== '' && isStrictlyBelow(path, child.path) ? pruneNode(child, path, size) : child);
  }
  return { ...root, size: Math.max(0, root.size - size), children: largestFirst(children) };
}

/** The fold row and the Hidden Space node close a folder's list whatever their size. */
function staysLast(node: TreeNode): boolean {
  return node.path === '' || isHiddenSpaceNode(node);
}

export function isHiddenSpaceNode(node: TreeNode): boolean {
  return node.name === HIDDEN_SPACE_NAME && !node.is_dir;
}

/** Children largest first (a stable order among equals), the closing rows last. */
export function largestFirst(children: TreeNode[]): TreeNode[] {
  const items = children.filter((c) => !staysLast(c)).sort((a, b) => b.size - a.size);
  return [...items, ...children.filter(staysLast)];
}

function isStrictlyBelow(target: string, dir: string): boolean {
  return target !== dir && isAtOrBelow(target, dir);
}

export const HIDDEN_SPACE_NAME = 'Hidden Space';

/** The result's tree with the space the scan did not find as one more root child. */
export function withHiddenSpace(result: ScanResult): TreeNode {
  const root = result.tree;
  const hidden = result.hidden_space;
  if (!(hidden > 0)) return root;
  const node: TreeNode = {
    name: HIDDEN_SPACE_NAME,
    path: joinPath(root.path, '.hidden-space'),
    size: hidden,
    is_dir: false,
    children: [],
  };
  return { ...root, size: root.size + hidden, children: [...root.children, node] };
}
