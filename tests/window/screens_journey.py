#!/usr/bin/env python3
"""The screens in the real window: a scan with live progress, cancelled; a
fixture folder scanned, browsed below the reply's depth, one file deleted and
found in the freedesktop Trash. Runs on the window tests' harness.

Usage: screens_journey.py BINARY OUTDIR
"""
import base64
import os
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "scan_browse_delete"]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402


def js(s, source, *args):
    return s.script(source, *args)


def shot(s, name, pause=1.5):
    """The web view's own picture of the page and, after a pause, the X screen's."""
    os.makedirs(w.OUTDIR, exist_ok=True)
    png = s.request("GET", f"/session/{s.sid}/screenshot")
    with open(os.path.join(w.OUTDIR, name + "-view.png"), "wb") as f:
        f.write(base64.b64decode(png))
    if pause:
        time.sleep(pause)
        w.screenshot(name)


def seed_history(s, paths):
    # Scans start from Recent Scans: the folder picker is a native dialog.
    entries = [{"id": f"00000000-0000-4000-8000-00000000000{i}", "path": p,
                "date": "2025-01-05T15:07:00.000Z", "size": 0, "duration_ms": 0,
                "status": "completed"} for i, p in enumerate(paths)]
    js(s, "localStorage.setItem('tessaly-storage', JSON.stringify({state: {scanHistory: arguments[0]},"
          " version: 0})); location.reload(); return true", entries)
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=recent-row]').length")
               == len(paths), "the recent scans")


def text_of(s, css):
    return js(s, "return document.querySelector(arguments[0])?.textContent ?? null", css)


def row_names(s):
    return js(s, "return [...document.querySelectorAll('[role=option]')]"
                 ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                 ".map(e => e.querySelector('span.truncate').textContent)")


def press(s, scope, label):
    """Clicks the button of `scope` whose text ends with `label` (icons come first)."""
    js(s, "[...document.querySelectorAll(arguments[0] + ' button')]"
          ".find(b => b.textContent.endsWith(arguments[1])).click(); return 1", scope, label)


def case_scan_browse_delete(home):
    fixture = os.path.join(home.home, "Fixture")
    os.makedirs(os.path.join(fixture, "a", "b", "c", "d"))
    with open(os.path.join(fixture, "big.bin"), "wb") as f:
        f.write(os.urandom(3_000_000))
    with open(os.path.join(fixture, "a", "b", "c", "d", "deep.txt"), "wb") as f:
        f.write(b"x" * 200_000)
    s = w.Session(home)
    try:
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=drive-card]').length") > 0,
                   "the volume cards")
        seed_history(s, ["/", fixture])

        # The whole disk takes long enough to show live progress; then Cancel.
        js(s, "document.querySelector('[data-testid=recent-row]:nth-child(1)').click(); return 1")
        w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]"), "the overlay")
        w.wait_for(lambda: (text_of(s, "[data-testid=scan-elapsed]") or "").endswith(("ms", "elapsed")),
                   "a progress event", 30)
        w.wait_for(lambda: js(s, "const t = document.querySelector('[data-testid=scan-overlay] .tabular-nums');"
                                 "return t && Number(t.textContent.replace(/\\D/g, '')) > 0"),
                   "the file count to rise", 30)
        shot(s, "scan-overlay", 0)
        press(s, "[data-testid=scan-overlay]", "Cancel")
        w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None, "the overlay to close")
        w.check(text_of(s, "[data-testid=scan-error]") is None, "no error card after Cancel")

        def scan_fixture():
            # The cancelled scan may still be ending ("Scan already in progress"): start again.
            return js(s, """
              if (document.querySelector('[data-testid=results-explorer]')) return true;
              if (!document.querySelector('[data-testid=scan-overlay]'))
                document.querySelector('[data-testid=recent-row]:nth-child(2)')?.click();
              return false;""")
        w.wait_for(scan_fixture, "the fixture's result", 30)
        w.check(row_names(s)[:2] == ["big.bin", "a"], f"rows {row_names(s)}")
        shot(s, "explorer")

        # d lies below the reply's depth: opening it asks the program's cache.
        for name in ["a", "b", "c", "d"]:
            js(s, "[...document.querySelectorAll('[role=option]')].find("
                  "e => e.querySelector('span.truncate').textContent === arguments[0])"
                  ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return 1", name)
            w.wait_for(lambda: text_of(s, "[aria-current=location]") == name, f"folder {name} opened")
        w.check(row_names(s) == ["deep.txt"], f"rows in d: {row_names(s)}")
        w.check("[get_node_children] node_path=" in home.log_text(), "a folder fetched from the cache")

        js(s, "document.querySelector('[role=option]').click(); return 1")
        press(s, "aside", "Delete")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Move to Trash?']"), "the delete dialog")
        shot(s, "delete-dialog")
        press(s, "[role=dialog]", "Move to Trash")
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[role=option]').length") == 0,
                   "the row to go")
        w.check("This folder is empty." in text_of(s, "[data-testid=results-explorer]"), "empty folder")
        trash = os.path.join(home.home, ".local/share/Trash")
        w.check(os.path.isfile(os.path.join(trash, "files", "deep.txt")), "deep.txt in the Trash")
        with open(os.path.join(trash, "info", "deep.txt.trashinfo")) as f:
            info = f.read()
        w.check(f"Path={fixture}/a/b/c/d/deep.txt" in info, f"trash info: {info}")
        w.check(not os.path.exists(os.path.join(fixture, "a/b/c/d/deep.txt")), "gone from the folder")
        shot(s, "after-delete")
    finally:
        s.close()


w.CASES["scan_browse_delete"] = case_scan_browse_delete

if __name__ == "__main__":
    sys.exit(w.main())
