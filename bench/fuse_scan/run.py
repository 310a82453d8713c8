#!/usr/bin/env python3
"""Alternates fuse_scan_bench of two builds (before and after a change) on the
same slow FUSE tree and prints, per engine, the medians of the time per
folder on the volume and on the local disk, and their ratios (after/before).

    run.py BEFORE/fuse_scan_bench AFTER/fuse_scan_bench [--folders N]
           [--delay-us D] [--rounds R]

Needs root (each run mounts in a namespace of its own).
"""

import argparse
import re
import statistics
import subprocess
import sys

LINE = re.compile(r"engine=(\S+) where=(\S+) scan_ms=\S+ us_per_folder=(\S+)")


def run(bench, folders, delay):
    out = subprocess.run([bench, str(folders), str(delay), "1"], check=True, text=True,
                         capture_output=True).stdout
    if "counts_agree=yes" not in out:
        sys.exit(f"{bench}: the volume's counts differ from the disk's:\n{out}")
    return [(e, w, float(us)) for e, w, us in LINE.findall(out)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("before")
    p.add_argument("after")
    p.add_argument("--folders", type=int, default=3000)
    p.add_argument("--delay-us", type=int, default=200)
    p.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    times = {}
    for _ in range(a.rounds):
        for build in ("before", "after"):
            for engine, where, us in run(getattr(a, build), a.folders, a.delay_us):
                times.setdefault((build, engine, where), []).append(us)
    print(f"folders={a.folders} delay_us={a.delay_us} rounds={a.rounds}")
    for engine in ("parallel", "bulk-attrs"):
        for where in ("fuse", "local"):
            b = statistics.median(times[("before", engine, where)])
            f = statistics.median(times[("after", engine, where)])
            print(f"{engine:10} {where:5} us/folder before={b:.2f} after={f:.2f} ratio={f / b:.3f}")


if __name__ == "__main__":
    main()
