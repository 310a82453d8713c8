#!/usr/bin/env python3
"""Folder sizing of a very deep tree against `du -s`, warm, in one run.

A chain of DEPTH nested folders (default 20,000) with a small file at every
level is built once under WORK through folder descriptors (its full path is
far longer than a path may be). Each round times compute_dir_size_accurate
(cleaners_bench size, its second run) and `du -s` on the chain, in
alternating order; each figure is the median over the rounds.

usage: deep.py [--runs N] [--depth N]
env:   WORK (default /tmp/brenvik-bench), BUILD (default build/default)
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_common import places, print_medians, run, second_run_ms, wall_ms  # noqa: E402


def build_chain(root, depth):
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            leaf = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(leaf, b"x" * 100)
            os.close(leaf)
            os.mkdir("d", dir_fd=fd)
            nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--depth", type=int, default=20000)
    a = ap.parse_args()
    _, work, build = places()
    bench = os.path.join(build, "bench", "cleaners", "cleaners_bench")
    run(["cmake", "--build", build, "--target", "cleaners_bench"])
    root = os.path.join(work, f"deep-{a.depth}")
    if not os.path.exists(root + ".done"):
        print(f"building {root} ...", flush=True)
        build_chain(root, a.depth)
        open(root + ".done", "w").close()

    run(["du", "-s", root])
    ours, du = [], []
    for _ in range(a.runs):
        ours.append(second_run_ms(run([bench, "size", root, "2"])))
        du.append(wall_ms(["du", "-s", root]))
    print(f"chain of {a.depth} folders:")
    print_medians("compute_dir_size_accurate", ours, "du -s", du, f"medians of {a.runs} rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
