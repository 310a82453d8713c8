#!/usr/bin/env python3
"""Deep Clean in the real window: junk laid out in a fresh home folder is
listed, cleaned to the freedesktop Trash, counted on the Trash card and
emptied with Empty Trash. Controls are clicked where they are drawn, through
WebDriver's element click. Runs on the window tests' harness.

Usage: deepclean_journey.py BINARY OUTDIR
"""
import os
import re
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "deep_clean"]
# Importing the other journey must not leave compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402
js, shot, text_of = w.js, w.shot, w.text_of

click, write = w.click_script, w.write_file


BUTTON = ("return [...document.querySelectorAll(arguments[0] + ' button')]"
          ".find(b => b.textContent.trim().endsWith(arguments[1]) && !b.disabled && b.getAttribute('aria-disabled') !== 'true') ?? null")


def rows(s):
    return js(s, "return [...document.querySelectorAll('[data-testid=category-row]')]"
                 ".map(r => r.getAttribute('data-id'))")


def item_paths(s):
    return js(s, "return [...document.querySelectorAll('[data-testid=category-item] [title]')]"
                 ".map(e => e.getAttribute('title'))")


def trash_entries(home):
    trash = os.path.join(home.home, ".local/share/Trash")
    listing = {}
    for sub in ("files", "info"):
        try:
            listing[sub] = sorted(os.listdir(os.path.join(trash, sub)))
        except FileNotFoundError:
            listing[sub] = []
    return listing


def megabytes(text):
    """The first figure of a text (\"6.0MB\", \"Freed 6.02 MB\") in MB."""
    m = re.search(r"([\d.]+)\s*(B|KB|MB|GB)", text or "")
    w.check(m is not None, f"a figure in {text!r}")
    return round(float(m[1]) * {"B": 1e-6, "KB": 1e-3, "MB": 1, "GB": 1e3}[m[2]], 3)


def volume_trash_folders():
    """This user's trash folders on the mounted volumes: the program counts and
    empties them too, and they are not the journey's to empty."""
    found = []
    uid = str(os.getuid())
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            point = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m[1], 8)]), line.split()[4])
            point = os.fsdecode(point)
            for t in (os.path.join(point, ".Trash-" + uid), os.path.join(point, ".Trash", uid)):
                if os.path.isdir(t):
                    found.append(t)
    return found


def case_deep_clean(home):
    others = volume_trash_folders()
    if others:
        print(f"skipped: the program would count and empty the trash folders {others}")
        sys.exit(77)
    cache = os.path.join(home.home, ".cache")
    npm = os.path.join(home.home, ".npm/_cacache")
    write(os.path.join(cache, "fixture-app/blob.bin"), 3_000_000)
    write(os.path.join(cache, "fixture-app/index/small.bin"), 20_000)
    write(os.path.join(cache, "google-chrome/Default/Cache/data_1"), 2_000_000)
    write(os.path.join(npm, "content-v2/sha512/ab/cd"), 1_000_000)
    s = w.Session(home)
    try:
        w.wait_for(lambda: text_of(s, "nav"), "the sidebar")
        click(s, "the Deep Clean entry", "return document.querySelector('nav button[aria-label=\"Deep Clean\"]')")
        w.wait_for(lambda: text_of(s, "[data-testid=category-row]"), "the junk list", 60)
        w.check(rows(s) == ["system_caches", "developer", "browsers"], f"categories {rows(s)}")
        click(s, "Expand All", BUTTON, "section[aria-label='Quick Clean Selection']", "Expand All")
        paths = item_paths(s)
        chrome = os.path.join(cache, "google-chrome")
        w.check(paths == [cache, npm, chrome], f"items {paths}")
        w.wait_for(lambda: text_of(s, "[aria-label='Trash Bin']") and "Nothing to delete" in text_of(s, "[aria-label='Trash Bin']"),
                   "an empty Trash")
        shot(s, "deepclean-listed")

        # ~/.cache holds Chrome's cache, listed again under Browsers: the figures
        # count it once, so they promise what the clean then frees.
        junk = megabytes(text_of(s, "[aria-label='System Junk'] [data-testid=card-figure]"))
        reclaim = megabytes(text_of(s, "[data-testid=reclaimable]"))
        w.check(junk == reclaim, f"System Junk {junk} MB, reclaimable {reclaim} MB")
        click(s, "Clean Selected", BUTTON, "[data-testid=clean-bar]", "Clean Selected")
        banner = w.wait_for(lambda: text_of(s, "[data-testid=clean-banner]"), "the outcome", 60)
        w.check("Freed " in banner and " cleaned" in banner, f"banner {banner}")
        freed = megabytes(banner)
        w.check(abs(freed - reclaim) <= 0.05, f"freed {freed} MB, the page promised {reclaim} MB")
        w.check(w.drawn(s, "[data-testid=clean-banner]"), "the outcome is drawn, not under the bar")
        w.check(not os.path.exists(os.path.join(cache, "fixture-app/blob.bin")), "the cache left its place")
        w.check(not os.path.exists(os.path.join(npm, "content-v2")), "the npm cache left its place")
        listing = trash_entries(home)
        w.check(len(listing["files"]) >= 2 and len(listing["info"]) == len(listing["files"]),
                f"the Trash holds the items with their info: {listing}")
        card = w.wait_for(lambda: (t := text_of(s, "[aria-label='Trash Bin']")) and "Empty Trash" in t and t,
                          "the Trash card to count the items", 30)
        w.check(f"{len(listing['files'])} items" in card, f"trash card {card}")
        shot(s, "deepclean-cleaned")

        click(s, "Empty Trash →", BUTTON, "[aria-label='Trash Bin']", "Empty Trash →")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Empty Trash?']"), "the dialog")
        shot(s, "deepclean-empty-dialog")
        click(s, "Empty Trash", BUTTON, "[role=dialog]", "Empty Trash")
        w.wait_for(lambda: text_of(s, "[role=dialog]") is None, "the dialog to close", 60)
        w.wait_for(lambda: "Nothing to delete" in (text_of(s, "[aria-label='Trash Bin']") or ""), "an empty Trash card", 30)
        listing = trash_entries(home)
        w.check(listing == {"files": [], "info": []}, f"the Trash is empty: {listing}")

        # The smallest window the program allows.
        s.request("POST", f"/session/{s.sid}/window/rect", {"width": 800, "height": 600})
        w.wait_for(lambda: js(s, "return innerWidth") <= 800, "the window at 800x600")
        time.sleep(1.0)  # the view's own picture lags a resize
        w.check(w.drawn(s, "[data-testid=clean-banner]"), "the outcome still drawn at 800x600")
        shot(s, "deepclean-800x600")
    finally:
        s.close()


w.CASES["deep_clean"] = case_deep_clean

if __name__ == "__main__":
    sys.exit(w.main())
