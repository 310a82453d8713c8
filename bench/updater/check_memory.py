#!/usr/bin/env python3
"""The program's memory over many update checks: a local HTTPS feed whose
release notes are large, the page asking the updater plug-in again and
again, and the program's resident size (VmRSS) after the first check against
after the last. A handle the updater keeps per check shows as growth.

Runs inside xvfb-run with a build that reads the updater's test settings
(the default preset):

  xvfb-run -a -s "-screen 0 1600x1000x24" bench/updater/check_memory.py \\
      build/default/app/brenvik [checks=100] [notes_kb=900]
"""
import json
import os
import sys

BINARY = sys.argv[1]
CHECKS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
NOTES_KB = int(sys.argv[3]) if len(sys.argv) > 3 else 900
HERE = os.path.dirname(os.path.abspath(__file__))
sys.argv = [sys.argv[0], BINARY, "/tmp", "check_memory"]
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window"))
import settings_journey as journey  # noqa: E402
import window_test as w  # noqa: E402

# The page runs the checks itself, so the notes never cross to this script.
CHECK_IN_PAGE = """
const [times, done] = [arguments[0], arguments[1]];
(async () => {
  let body = 0;
  for (let i = 0; i < times; i++) {
    const h = await window.__BRENVIK__.invoke('plugin:updater|check', {});
    body = h && h.body ? h.body.length : -1;
  }
  done(body);
})().catch((e) => done(String(e)));
"""


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def checks(s, times):
    body = s.request("POST", f"/session/{s.sid}/execute/async",
                     {"script": CHECK_IN_PAGE, "args": [times]})
    w.check(body == NOTES_KB * 1000, f"each check answers the notes: {body!r}")


def main():
    home = w.Home()
    feed = journey.Feed(home)
    try:
        signature = journey.minisign_signature(feed.sk, feed.key_id, b"never fetched", "0.6.0")
        with open(os.path.join(feed.root, "latest.json"), "w") as f:
            json.dump({"version": "0.6.0", "notes": "n" * (NOTES_KB * 1000),
                       "pub_date": "2026-12-01T00:00:00Z",
                       "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/brenvik",
                                                      "signature": signature}}}, f)
        s = w.Session(home, feed.env(home))
        try:
            pid = w.program_pid(home)
            w.check(pid, "the running program")
            checks(s, 1)
            first = rss_kb(pid)
            half = CHECKS // 2
            checks(s, half - 1)
            middle = rss_kb(pid)
            checks(s, CHECKS - half)
            last = rss_kb(pid)
        finally:
            s.close(home)
    finally:
        feed.stop()
        w.end_started(home)
        home.cleanup()
    print(f"{CHECKS} checks, {NOTES_KB} kB of notes each")
    print(f"RSS after check 1: {first / 1024:.1f} MiB, after check {half}: {middle / 1024:.1f} MiB, "
          f"after check {CHECKS}: {last / 1024:.1f} MiB")
    print(f"last / first = {last / first:.3f}; second half / first half growth = "
          f"{(last - middle) / 1024:.1f} MiB / {(middle - first) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
