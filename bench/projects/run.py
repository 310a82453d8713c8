#!/usr/bin/env python3
"""Project artefact search benchmark, warm cache, one run so the ratios compare.

On a generated home folder (gen_projects.py: 300 projects, about a million
files inside their artefacts):
  (a) the whole scan_dev_projects command (projects_bench) against npkill
      (pinned in package-lock.json beside this file, run through
      npkill_json.mjs), each timed inside its process until every
      node_modules is listed and sized; and their node_modules sizes compared
      once the folders' own blocks, which du counts, are taken out of npkill's;
  (b) the same command against the floor probe of BENCH_TOOLS at 8 threads.
Rounds interleave the tools so that load on the shared machine hits them
alike; each figure is the median over the rounds.

usage: run.py [--runs N] [--home DIR]
env:   BENCH_TOOLS (default ../shared/bench from the project root), WORK (default /tmp/brenvik-bench),
       BUILD (default build/default)
"""

import argparse
import json
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from bench_common import build_probe, places, probe_ms, run, second_run_ms  # noqa: E402


def folder_blocks(path):
    """Allocated bytes of the folders themselves below and at `path`."""
    total = 0
    stack = [path]
    while stack:
        d = stack.pop()
        total += os.lstat(d).st_blocks * 512
        with os.scandir(d) as it:
            for e in it:
                if e.is_dir(follow_symlinks=False):
                    stack.append(e.path)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--home")
    a = ap.parse_args()
    tools, work, build = places()
    home = a.home or os.path.join(work, "projects-home")
    probe = build_probe(tools, work)
    bench = os.path.join(build, "bench", "projects", "projects_bench")
    if not os.path.exists(bench):
        run(["cmake", "--build", build, "--target", "projects_bench"])
    if not os.path.exists(os.path.join(HERE, "node_modules", "npkill")):
        run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=HERE)
    if not os.path.isdir(home) or not os.listdir(home):
        print(f"generating {home} ...", flush=True)
        print(run([sys.executable, os.path.join(HERE, "gen_projects.py"), home]).strip())

    ours_json = os.path.join(work, "projects-ours.json")
    # Warm the cache with one pass of each.
    probe_ms(probe, home, 8)
    run([bench, home, "1", ours_json])
    npkill = json.loads(run(["node", os.path.join(HERE, "npkill_json.mjs"), home]))

    t_probe, t_ours, t_npkill = [], [], []
    entries = 0
    for _ in range(a.runs):
        ms, out = probe_ms(probe, home, 8)
        t_probe.append(ms)
        entries = int(re.search(r"entries=(\d+)", out).group(1))
        out = run([bench, home, "2", ours_json])
        t_ours.append(second_run_ms(out))
        summary = out.strip().splitlines()[-1]
        npkill = json.loads(run(["node", os.path.join(HERE, "npkill_json.mjs"), home]))
        t_npkill.append(npkill["elapsed_ms"])

    ours = {r["path"]: r["size"] for r in json.load(open(ours_json))}
    theirs = {r["path"]: r["size_kb"] * 1024 for r in npkill["results"]}
    agree = 0
    diffs = []
    ours_total = theirs_total = 0
    for path, kb_bytes in theirs.items():
        corrected = kb_bytes - folder_blocks(path)
        theirs_total += corrected
        ours_total += ours.get(path, 0)
        if ours.get(path) == corrected:
            agree += 1
        else:
            diffs.append((path, ours.get(path), corrected))
    only_ours = sorted(set(ours) - set(theirs))

    m_probe, m_ours, m_npkill = (statistics.median(t) for t in (t_probe, t_ours, t_npkill))
    print(f"tree: {home}, {entries} entries (probe count)")
    print(f"ours: {summary}")
    print(f"scan_dev_projects {m_ours:.0f} ms | npkill {m_npkill:.0f} ms | probe (8 threads) {m_probe:.0f} ms"
          f"   (medians of {a.runs} rounds)")
    print(f"ratio to probe: {m_ours / m_probe:.2f}x (goal within 1.3x)")
    print(f"ratio to npkill: {m_ours / m_npkill:.3f}x (npkill is {m_npkill / m_ours:.1f}x slower)")
    print(f"node_modules: npkill {len(theirs)}, ours {len(ours)}; sizes agree for {agree} of {len(theirs)}"
          f" once folders' own blocks are taken out; totals {ours_total} vs {theirs_total} bytes")
    for path, o, t in diffs[:5]:
        print(f"  differs: {path}: ours {o}, npkill corrected {t}")
    for path in only_ours[:5]:
        print(f"  only ours: {path}")
    return 0 if agree == len(theirs) and not only_ours else 1


if __name__ == "__main__":
    sys.exit(main())
