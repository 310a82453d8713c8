#!/usr/bin/env python3
"""The program's start seen frame by frame (frame_watch, inside xvfb-run):
the window never shows a light or an empty frame (it comes into view once the
page has painted), and the start ends on the painted page.

Usage: start_frames.py FRAME_WATCH BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FRAME_WATCH, BINARY = sys.argv[1], sys.argv[2]


def main():
    root = tempfile.mkdtemp(prefix="brenvik-start-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = os.path.join(root, "home")
        os.makedirs(env["HOME"])
        out = subprocess.run([FRAME_WATCH, "--settle-ms", "10000", "--timeout-ms", "120000", "--", BINARY],
                             env=env, capture_output=True, text=True, timeout=180).stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(out)
    frames = re.findall(r"^frame t=(\d+) ms mean=\d+ spread=-?\d+ (\w+)( \(settled\))?$", out, re.M)
    if not frames:
        sys.exit("no window appeared")
    light = [t for t, kind, _ in frames if kind == "light"]
    if light:
        sys.exit(f"light frames at {light} ms: the window showed the toolkit's colour")
    empty = [t for t, kind, _ in frames if kind == "empty"]
    if empty:
        sys.exit(f"empty frames at {empty} ms: the window came into view before the page painted")
    settled = [kind for _, kind, s in frames if s]
    if settled != ["painted"]:
        sys.exit("the start did not end on the painted page")
    print("ok")


main()
