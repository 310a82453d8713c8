#!/usr/bin/env python3
"""Prints which src/ folders each src/ folder includes, from its
`#include "folder/..."` lines, and exits 1 when folders include each other
(directly or around a cycle), so that dependencies keep running one way.

usage: include_graph.py [SRC]   (default: src/ beside this script's folder)
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".hpp", ".cpp", ".h", ".cc")


def graph(src):
    """Folder (relative to src) -> {included folder: number of lines}."""
    edges = {}
    for root, _dirs, files in os.walk(src):
        folder = os.path.relpath(root, src)
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.dirname(m.group(1))
                    # Same-folder includes and paths that name no src/ folder are not edges.
                    if not target or target == folder or not os.path.isdir(os.path.join(src, target)):
                        continue
                    counts = edges.setdefault(folder, {})
                    counts[target] = counts.get(target, 0) + 1
        if any(n.endswith(SOURCES) for n in files):
            edges.setdefault(folder, {})
    return edges


def cycles(edges):
    """The strongly connected groups of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    edges = graph(src)
    for folder in sorted(edges):
        uses = ", ".join(f"{t} ({n})" for t, n in sorted(edges[folder].items()))
        print(f"{folder} -> {uses or '-'}")
    groups = cycles(edges)
    for group in groups:
        back = [f"{a} <-> {b}" for a in group for b in group if a < b and b in edges.get(a, {}) and a in edges.get(b, {})]
        print(f"cycle: {' '.join(group)}" + (f" (each way: {', '.join(back)})" if back else ""))
    if groups:
        return 1
    print("no cycles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
