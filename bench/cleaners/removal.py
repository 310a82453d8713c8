#!/usr/bin/env python3
"""Permanent removal against rm -rf, warm, in one run so the ratio compares.

A generated tree (gen.c of BENCH_TOOLS: 10,000 folders, 100,000 files) is
copied twice per round; one copy is emptied as a permanent clean empties a
folder (cleaners_bench clear, its descriptor walk), the other by
`rm -rf`, in alternating order. Copying is not timed. Each figure is the
median over the rounds. With WORK on a tmpfs (WORK=/dev/shm/brenvik-bench)
the figure is the walk's own cost; on a disk the journal's unlink times, which
drift with the machine's load, dominate both.

usage: removal.py [--runs N]
env:   BENCH_TOOLS (default ../shared/bench from the project root), WORK (default /tmp/brenvik-bench),
       BUILD (default build/default)
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_common import build_gen, places, print_medians, run, wall_ms  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    tools, work, build = places()
    gen = build_gen(tools, work)
    bench = os.path.join(build, "bench", "cleaners", "cleaners_bench")
    run(["cmake", "--build", build, "--target", "cleaners_bench"])

    template = os.path.join(work, "removal-tree")
    if not os.path.exists(template + ".done"):
        print(f"generating {template} ...", flush=True)
        run(["rm", "-rf", template])
        run([gen, template, "10000", "100000", "8"])
        open(template + ".done", "w").close()

    ours, rm = [], []
    for i in range(a.runs):
        copies = {name: os.path.join(work, f"removal-{name}") for name in ("ours", "rm")}
        for path in copies.values():
            run(["rm", "-rf", path])
            run(["cp", "-a", template, path])
        for name in (("ours", "rm") if i % 2 == 0 else ("rm", "ours")):
            if name == "ours":
                out = run([bench, "clear", copies["ours"]])
                ours.append(float(out.split("run 1: ")[1].split(" ms")[0]))
                if os.listdir(copies["ours"]):
                    sys.exit("the permanent clean left entries behind")
            else:
                rm.append(wall_ms(["rm", "-rf", copies["rm"]]))
        run(["rm", "-rf", copies["ours"]])
    print_medians("permanent clean", ours, "rm -rf", rm,
                  f"medians of {a.runs} rounds, 110,000 entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
