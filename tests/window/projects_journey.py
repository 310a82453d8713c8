#!/usr/bin/env python3
"""Project Cleanup in the real window: fixture projects in a temporary home
folder are found, two artefacts are cleaned to the freedesktop Trash, and the
freed figure equals their sizes. Runs on the window tests' harness; controls
are clicked through WebDriver, which clicks where the control is drawn and
fails when something covers it.

Usage: projects_journey.py BINARY OUTDIR
"""
import os
import re
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "project_cleanup"]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402

js, text_of, write = w.js, w.text_of, w.write_file


def click(s, using, value):
    w.click_element(s, value, value, using=using)


def shot(s, name):
    w.shot(s, name, pause=0)


def window_size(s, width, height):
    s.request("POST", f"/session/{s.sid}/window/rect", {"width": width, "height": height})
    w.wait_for(lambda: js(s, "return innerWidth") == width, f"a {width} px wide window")


def files_size(folder):
    """Allocated bytes of the files below a folder: what a folder's size counts."""
    total = 0
    for dirpath, _, names in os.walk(folder):
        for n in names:
            total += os.lstat(os.path.join(dirpath, n)).st_blocks * 512
    return total


def format_bytes(n):
    # The page's decimal units with two places.
    for e, unit in ((4, "TB"), (3, "GB"), (2, "MB"), (1, "KB")):
        if n >= 1000 ** e:
            return f"{n / 1000 ** e:.2f} {unit}"
    return f"{n} B"


def case_project_cleanup(home):
    web = os.path.join(home.home, "Projects", "web")
    crate = os.path.join(home.home, "Code", "crate")
    write(os.path.join(web, "package.json"), 300)
    write(os.path.join(web, "node_modules", "react", "index.js"), 1_200_000)
    write(os.path.join(web, "node_modules", "react", "lib", "dom.js"), 800_000)
    write(os.path.join(web, "dist", "bundle.js"), 400_000)
    write(os.path.join(crate, "Cargo.toml"), 200)
    write(os.path.join(crate, "target", "debug", "crate"), 2_500_000)
    cleaned = [os.path.join(web, "node_modules"), os.path.join(crate, "target")]
    expected = sum(files_size(p) for p in cleaned)

    s = w.Session(home)
    try:
        # Developer Mode shows the page's sidebar entry; it is a stored setting.
        w.reload_with_state(s, {"developerMode": True})
        w.wait_for(lambda: js(s, "return !!document.querySelector("
                                 "'nav[aria-label=Pages] button[aria-label=Developer]')"), "the Developer entry")
        window_size(s, 1200, 800)
        click(s, "css selector", "nav[aria-label=Pages] button[aria-label=Developer]")
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=project-row]').length") == 2,
                   "the two fixture projects", 60)
        names = js(s, "return [...document.querySelectorAll('[data-testid=project-row]')]"
                      ".map(r => r.querySelector('.font-semibold').textContent)")
        w.check(names == ["web", "crate"] or names == ["crate", "web"], f"projects {names}")
        w.check(text_of(s, "[data-testid=summary-status]").endswith("scanned"), "directories scanned")

        click(s, "xpath", "//div[@data-testid='project-row'][.//span[text()='web']]//button[@aria-expanded]")
        click(s, "css selector", f"[role=checkbox][aria-label='{cleaned[0]}']")
        click(s, "css selector", "button[role=checkbox][aria-label='Select crate']")
        w.wait_for(lambda: text_of(s, "[data-testid=selected-count]") == "(2 items)", "two picks")
        shot(s, "projects-picked-1200x800")
        window_size(s, 800, 600)
        shot(s, "projects-picked-800x600")

        click(s, "xpath", "//footer//button[contains(., 'Clean Selected')]")
        w.wait_for(lambda: text_of(s, "[data-testid=clean-result]"), "the clean result", 60)
        # Shown where the fixed footer cannot cover it (it hides after 5 s).
        w.check(w.drawn(s, "[data-testid=clean-result]"), "the clean result is drawn, not under the footer")
        shot(s, "projects-result-800x600")
        freed = text_of(s, "[data-testid=freed]")
        w.check(freed == f"Freed {format_bytes(expected)}", f"{freed}, expected {format_bytes(expected)}")
        w.check("2 items cleaned" in text_of(s, "[data-testid=clean-result]"), "two items cleaned")
        trash = os.path.join(home.home, ".local/share/Trash")
        in_trash = 0
        for p in cleaned:
            name = os.path.basename(p)
            w.check(not os.path.exists(p), f"{p} is gone")
            w.check(os.path.isdir(os.path.join(trash, "files", name)), f"{name} in the Trash")
            in_trash += files_size(os.path.join(trash, "files", name))
            with open(os.path.join(trash, "info", name + ".trashinfo")) as f:
                w.check(f"Path={p}\n" in f.read(), f"{name}'s trash info")
        w.check(in_trash == expected, f"{in_trash} bytes in the Trash, {expected} picked")
        # The program's exact count, as its log states it for each folder.
        logged = sum(int(m) for m in re.findall(r"\[clean_dev\] cleaned .* \((\d+) bytes\)", home.log_text()))
        w.check(logged == expected, f"the log counts {logged} bytes freed, expected {expected}")
        w.check(os.path.isdir(os.path.join(web, "dist")), "the unpicked artefact stays")
        # The list is searched again: crate has nothing left, web keeps dist.
        w.wait_for(lambda: js(s, "return [...document.querySelectorAll('[data-testid=project-row]')]"
                                 ".map(r => r.querySelector('.font-semibold').textContent)") == ["web"],
                   "the list after the clean", 60)
        time.sleep(0.5)  # let the card's entrance transition settle for the picture
        shot(s, "projects-cleaned-800x600")
    finally:
        s.close()


w.CASES["project_cleanup"] = case_project_cleanup

if __name__ == "__main__":
    sys.exit(w.main())
