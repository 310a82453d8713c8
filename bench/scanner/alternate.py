#!/usr/bin/env python3
"""Builds side by side against the probe, alternated in every round.

Each round runs the probe once, then each scan_bench given with each engine,
in turn, so that load on the machine hits them alike. An engine's time is its
second scan in a process (the first also starts the pool's threads), as
run.sh takes it. Prints, per build and engine, the geometric mean and the
median of the per-round ratios to the probe's wall time.

  bench/scanner/alternate.py PROBE ROOT SCAN_BENCH[,SCAN_BENCH2...] [rounds] [engines]

engines: a comma list of parallel and bulk-attrs (default both).
"""
import math
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_common import probe_ms, run  # noqa: E402

PROBE, ROOT = sys.argv[1], sys.argv[2]
BUILDS = sys.argv[3].split(",")
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 11
ENGINES = sys.argv[5].split(",") if len(sys.argv) > 5 else ["parallel", "bulk-attrs"]


def probe():
    return probe_ms(PROBE, ROOT, 8)[0]


def engine(build, name):
    out = run([build, ROOT, name, "2"])
    return float(re.search(r"run=1 scan_ms=([\d.]+)", out).group(1))


probe()  # warm the cache
ratios = {(b, e): [] for b in BUILDS for e in ENGINES}
probes = []
for r in range(ROUNDS):
    p = probe()
    probes.append(p)
    line = [f"round {r + 1}: probe {p:.0f} ms"]
    for e in ENGINES:
        for i, b in enumerate(BUILDS):
            t = engine(b, e)
            ratios[(b, e)].append(t / p)
            line.append(f"{e}#{i} {t:.0f} ({t / p:.2f}x)")
    print(", ".join(line), flush=True)

print(f"probe median {statistics.median(probes):.0f} ms")
for e in ENGINES:
    for i, b in enumerate(BUILDS):
        xs = ratios[(b, e)]
        geo = math.exp(sum(math.log(x) for x in xs) / len(xs))
        print(f"{e} build#{i} ({b}): geometric mean {geo:.3f}x, median {statistics.median(xs):.3f}x")
