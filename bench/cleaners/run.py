#!/usr/bin/env python3
"""Cleaners benchmark, warm cache, one run so the ratios compare.

(a) compute_dir_size_accurate on the generated tree of BENCH_TOOLS (gen.c,
    100,000 folders, 1,000,000 files) against the floor probe on one thread
    (probe -t 1), which reads the same entries with one statx each;
(b) scan_cleanable_items on a generated HOME whose ~/.cache holds 200,000
    files (with a browser cache inside it and an npm cache beside it) against
    the sum of probe -t 1 times over each location the reply lists; nested
    locations are measured whole by both.
Rounds interleave the tools so that load on the shared machine hits them
alike; each figure is the median over the rounds. Goal: within 1.3x of the
probe for both.

usage: run.py [--runs N]
env:   BENCH_TOOLS (default ../shared/bench from the project root), WORK (default /tmp/brenvik-bench),
       BUILD (default build/default)
"""

import argparse
import json
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_common import build_gen, build_probe, places, probe_ms, run, second_run_ms  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    tools, work, build = places()
    probe = build_probe(tools, work)
    gen = build_gen(tools, work)
    bench = os.path.join(build, "bench", "cleaners", "cleaners_bench")
    run(["cmake", "--build", build, "--target", "cleaners_bench"])

    def generate(root, ndirs, nfiles):
        os.makedirs(os.path.dirname(root), exist_ok=True)
        run([gen, root, str(ndirs), str(nfiles), "8"])

    # A marker beside each generated tree says it is complete.
    tree = os.path.join(work, "gen-tree")
    if not os.path.exists(tree + ".done"):
        print(f"generating {tree} ...", flush=True)
        run(["rm", "-rf", tree])
        generate(tree, 100000, 1000000)
        open(tree + ".done", "w").close()
    home = os.path.join(work, "cleaners-home")
    if not os.path.exists(home + ".done"):
        print(f"generating {home} ...", flush=True)
        run(["rm", "-rf", home])
        generate(os.path.join(home, ".cache"), 20000, 190000)
        generate(os.path.join(home, ".cache", "google-chrome"), 1000, 10000)
        generate(os.path.join(home, ".npm", "_cacache"), 2000, 20000)
        open(home + ".done", "w").close()
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CACHE_HOME", None)
    env.pop("XDG_DATA_HOME", None)

    # Warm the cache with one pass of each.
    probe_ms(probe, tree, 1)
    run([bench, "size", tree, "1"])
    reply = json.loads(run([bench, "junk", "1"], env=env).strip().splitlines()[-1])
    locations = [i["path"] for c in reply["categories"] for i in c["items"]]

    t_probe, t_size, t_probe_junk, t_junk = [], [], [], []
    for _ in range(a.runs):
        ms, out = probe_ms(probe, tree, 1)
        t_probe.append(ms)
        entries = int(re.search(r"entries=(\d+)", out).group(1))
        probe_bytes = int(re.search(r"bytes_all=(\d+)", out).group(1))
        out = run([bench, "size", tree, "2"])
        t_size.append(second_run_ms(out))
        size_bytes = int(re.search(r"bytes (\d+)", out).group(1))
        t_probe_junk.append(sum(probe_ms(probe, p, 1)[0] for p in locations))
        t_junk.append(second_run_ms(run([bench, "junk", "2"], env=env)))

    m = {k: statistics.median(v) for k, v in
         dict(probe=t_probe, size=t_size, probe_junk=t_probe_junk, junk=t_junk).items()}
    print(f"tree: {tree}, {entries} entries (probe count)")
    print(f"compute_dir_size_accurate {m['size']:.0f} ms | probe -t 1 {m['probe']:.0f} ms"
          f"   ratio {m['size'] / m['probe']:.2f}x (goal within 1.3x; medians of {a.runs} rounds)")
    print(f"  bytes: ours {size_bytes} (files only) | probe {probe_bytes} (files, folders and root)")
    print(f"home: {home}; listed locations: {', '.join(locations)}")
    print(f"scan_cleanable_items {m['junk']:.0f} ms | summed probe -t 1 {m['probe_junk']:.0f} ms"
          f"   ratio {m['junk'] / m['probe_junk']:.2f}x (goal within 1.3x)")
    print(f"  reply total_size {reply['total_size']} bytes in {len(reply['categories'])} categories")
    return 0


if __name__ == "__main__":
    sys.exit(main())
