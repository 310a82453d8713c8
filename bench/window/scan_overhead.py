#!/usr/bin/env python3
"""The window's own cost during a scan, beside the library alone.

Runs inside xvfb-run. Each round starts the program through WebKitWebDriver,
starts a scan of ROOT as a person does (a Recent Scans row, so the overlay
shows), and times the scan in the page from the scan_directory call to its
reply (the page's own marks), and to the results shown (the overlay's going:
the final figures shown, the results drawn, one frame later).
Meanwhile it reads the CPU time of the web view's processes (WebKit's web,
network and GPU processes) from /proc. The library's time is scan_bench's
first scan in a fresh process plus its reply, same engine, interleaved.

  xvfb-run -a -s "-screen 0 1600x1000x24" bench/window/scan_overhead.py \\
      BRENVIK[,BRENVIK2...] SCAN_BENCH ROOT [rounds]

With several programs (a build before and after a change), each round runs
the library once and then every program, alternated, and each program gets
its own line of ratios against the same library times.
"""
import os
import re
import statistics
import subprocess
import sys
import time

BINARIES, SCAN_BENCH, ROOT = sys.argv[1].split(","), sys.argv[2], sys.argv[3]
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
HERE = os.path.dirname(os.path.abspath(__file__))
sys.argv = [sys.argv[0], BINARIES[0], "/tmp", "scan_overhead"]
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window"))
sys.path.insert(0, HERE)
import window_test as w  # noqa: E402
import screens_journey as journey  # noqa: E402
from web_view_cpu import web_view_cpu_seconds  # noqa: E402


def window_round(binary):
    w.BINARY = binary
    home = w.Home()
    s = w.Session(home)
    try:
        journey.seed_history(s, [ROOT])
        # The bridge is frozen: the scan's span is read from the overlay, which
        # appears as the page calls scan_directory and goes when the reply has
        # loaded (after the one frame that shows the final figures).
        journey.js(s, """
          new MutationObserver(() => {
            const shown = document.querySelector('[data-testid=scan-overlay]') !== null;
            if (shown && window.__scanStart === undefined) window.__scanStart = performance.now();
            if (!shown && window.__scanStart !== undefined && window.__scanEnd === undefined)
              window.__scanEnd = performance.now();
          }).observe(document.body, {childList: true, subtree: true});
          document.querySelector('[data-testid=recent-row]').click();
          return 1""")
        cpu0, t0 = web_view_cpu_seconds(), time.monotonic()
        w.wait_for(lambda: journey.js(s, "return window.__scanEnd ?? null"), "the scan's reply", 600)
        cpu1, t1 = web_view_cpu_seconds(), time.monotonic()
        shown = journey.js(s, "return window.__scanEnd - window.__scanStart")
        ms = journey.js(s, """
          const at = (n) => performance.getEntriesByName(n).pop().startTime;
          return at('scan_directory:reply') - at('scan_directory:call')""")
        return ms, shown, (cpu1 - cpu0) / (t1 - t0)
    finally:
        s.close(home)
        home.cleanup()


def library_round(engine="parallel"):
    out = subprocess.run([SCAN_BENCH, ROOT, engine, "1"], capture_output=True, text=True).stdout
    scan = float(re.search(r"scan_ms=([\d.]+)", out).group(1))
    reply = float(re.search(r"reply_ms=([\d.]+)", out).group(1))
    return scan + reply


def main():
    library = []
    window = {b: [] for b in BINARIES}
    shown = {b: [] for b in BINARIES}
    cores = {b: [] for b in BINARIES}
    for _ in range(ROUNDS):
        library.append(library_round())
        for b in BINARIES:
            ms, to_shown, c = window_round(b)
            window[b].append(ms)
            shown[b].append(to_shown)
            cores[b].append(c)
    lib_ms = statistics.median(library)
    print(f"library scan+reply {lib_ms:.0f} ms (rounds {[round(x) for x in library]})")
    for b in BINARIES:
        win_ms, shown_ms = statistics.median(window[b]), statistics.median(shown[b])
        print(f"{b}: window scan_directory call to reply {win_ms:.0f} ms = {win_ms / lib_ms:.2f}x, "
              f"to the results shown {shown_ms:.0f} ms = {shown_ms / lib_ms:.2f}x | web view processes "
              f"{statistics.median(cores[b]):.2f} cores (rounds: window {[round(x) for x in window[b]]}, "
              f"shown {[round(x) for x in shown[b]]}, cores {[round(x, 2) for x in cores[b]]})")

main()
