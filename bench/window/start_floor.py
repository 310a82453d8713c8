#!/usr/bin/env python3
"""Launch to painted page: the program against WebKitGTK's floor, in one run.

Each round launches floor_page (through its custom scheme, as the program's
page comes) and then each program given, alternated, each under a fresh X
server (xvfb-run) and a fresh HOME, timed by frame_watch from launch to the
settled painted page. It prints the medians, each program's ratio to the
floor, and whether any launch showed a light or empty frame.

  bench/window/start_floor.py FRAME_WATCH FLOOR_PAGE BRENVIK[,BRENVIK2...] [rounds]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

FRAME_WATCH, FLOOR, BINARIES = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 7


def launch(cmd):
    """(settled ms, kinds of the frames before it) of one launch."""
    root = tempfile.mkdtemp(prefix="brenvik-start-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = os.path.join(root, "home")
        os.makedirs(env["HOME"])
        out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", FRAME_WATCH,
                              "--settle-ms", "3000", "--timeout-ms", "60000", "--", *cmd],
                             env=env, capture_output=True, text=True, timeout=120).stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)
    m = re.search(r"settled_ms=(\d+)", out)
    if not m:
        raise SystemExit(f"{cmd[0]}: no settled page\n{out}")
    kinds = re.findall(r"^frame t=\d+ ms mean=\d+ spread=-?\d+ (\w+)", out, re.M)
    return float(m.group(1)), kinds


def main():
    programs = [("floor", [FLOOR, "--scheme"])] + [(b, [b]) for b in BINARIES]
    times = {name: [] for name, _ in programs}
    bad = {name: 0 for name, _ in programs}
    for _ in range(ROUNDS):
        for name, cmd in programs:
            ms, kinds = launch(cmd)
            times[name].append(ms)
            bad[name] += any(k in ("light", "empty") for k in kinds)
    floor = statistics.median(times["floor"])
    print(f"floor_page --scheme: median {floor:.0f} ms (rounds {[round(t) for t in times['floor']]})")
    for name, _ in programs[1:]:
        t = statistics.median(times[name])
        print(f"{name}: median {t:.0f} ms = {t / floor:.2f}x the floor; launches with a light or "
              f"empty frame: {bad[name]} of {ROUNDS} (rounds {[round(x) for x in times[name]]})")


main()
