#!/usr/bin/env python3
"""The window from the keyboard, and every page at both sizes: a scan
reached from Recent Scans with Tab and Enter, a folder opened with Down and
Enter in the results list, the Settings dialog holding Tab and closed with
Escape, a critical item's warning beside Delete at 800x600 with a delete
dialog that fits, and the panels opaque where the web view draws no blur.
Keys go through WebDriver to whatever has the focus, as a keyboard does.
Runs on the window tests' harness.

Usage: keyboard_journey.py BINARY OUTDIR
"""
import os
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "keyboard"]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402

js, text_of, write = w.js, w.text_of, w.write_file

ACTIVE = "return document.activeElement"
IN_DIALOG = "return !!document.activeElement?.closest('[role=dialog]')"
EXPLORER = "return !!document.querySelector('[data-testid=results-explorer]')"
LONG_NAME = "quarterly-report-attachment-final-version-07.pdf"


def window_size(s, width, height):
    s.request("POST", f"/session/{s.sid}/window/rect", {"width": width, "height": height})
    w.wait_for(lambda: js(s, "return innerWidth") == width, f"a {width} px wide window")
    time.sleep(0.5)  # the view's own picture lags a resize


def shot(s, name):
    w.shot(s, name, pause=0)


def tab_until(s, test, what, limit=60):
    """Presses Tab until `test` (a script) is true of the focused element."""
    for _ in range(limit):
        w.press_keys(s, "Tab")
        if js(s, test):
            return
    raise w.Failure(f"Tab never reached {what}")


def focus_name(s):
    return text_of(s, "[aria-current=location]")


def opaque(s, css):
    """Whether the element's own background is fully opaque."""
    return js(s, "const e = document.querySelector(arguments[0]); if (!e) return null;"
                 "const c = getComputedStyle(e).backgroundColor;"
                 "const m = c.match(/rgba?\\(([^)]*)\\)/); if (!m) return false;"
                 "const parts = m[1].split(',');"
                 "return parts.length < 4 || parseFloat(parts[3]) === 1", css)


def row(name):
    return (f"//div[@role='option'][.//span[contains(@class,'truncate')]"
            f"[normalize-space(.)='{name}']]")


def check_delete_at_small_size(s, fixture):
    """At 800x600 a critical item's warning and Delete are drawn together, and
    the delete dialog's buttons lie inside it and the window."""
    w.click_element(s, row(".git"), "the .git row")
    warning = "[data-testid=critical-warning]"
    delete = ("return [...document.querySelectorAll('aside[aria-label=Inspector] button')]"
              ".find(b => b.textContent.trim().endsWith('Delete')) ?? null")
    w.wait_for(lambda: text_of(s, warning), "the critical warning")
    w.check(w.drawn(s, warning), "the warning is drawn at 800x600")
    w.check(w.drawn(s, js(s, delete)), "Delete is drawn at 800x600")
    shot(s, "inspector-critical-800x600")
    w.click_script(s, "Delete", delete)
    dialog = "[role=dialog][aria-label='Move to Trash?']"
    w.wait_for(lambda: text_of(s, dialog), "the delete dialog")
    w.check("Double check before deleting" in text_of(s, dialog), "the dialog repeats the warning")
    w.check(opaque(s, dialog), "the delete dialog is opaque")
    inside = w.boxes_inside(s, f"{dialog} button", dialog)
    w.check(inside and all(ok for _, ok in inside), f"dialog buttons inside it and the window: {inside}")
    shot(s, "delete-dialog-critical-800x600")
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, dialog) is None, "Escape to close the delete dialog")
    w.check(js(s, "return document.activeElement?.textContent.trim().endsWith('Delete')"),
            "focus back on Delete")
    # A long name is cut in its middle and whole in the tooltip; the buttons stay inside.
    w.click_element(s, row(LONG_NAME), "the long-named file")
    w.click_script(s, "Delete", delete)
    w.wait_for(lambda: text_of(s, dialog), "the delete dialog")
    title = js(s, "return document.querySelector('[data-testid=delete-name] [title]')?.title")
    w.check(title == LONG_NAME, f"the whole name in the tooltip: {title!r}")
    tail = js(s, "const t = document.querySelector('[data-testid=delete-name] [title]');"
                 "const r = t.lastElementChild.getBoundingClientRect(), d = t.getBoundingClientRect();"
                 "return r.right <= d.right + 0.5 && t.lastElementChild.textContent")
    w.check(tail and tail.startswith("n-07.pdf"), f"the name's end and the size shown: {tail!r}")
    inside = w.boxes_inside(s, f"{dialog} button", dialog)
    w.check(inside and all(ok for _, ok in inside), f"dialog buttons inside it and the window: {inside}")
    shot(s, "delete-dialog-long-name-800x600")
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, dialog) is None, "the delete dialog to close")


def check_deep_crumbs(s, names):
    """Six crumbs at 800x600: none drawn over another, the current folder whole."""
    w.press_keys(s, "Alt", "ArrowUp")
    w.wait_for(lambda: focus_name(s) == "Fixture", "the root")
    for name in names:
        w.click_element(s, row(name), f"the row {name}")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == name, f"{name} opened")
    boxes = js(s, "return [...document.querySelectorAll('nav[aria-label=Breadcrumbs] > span')]"
                  ".map(e => { const r = e.getBoundingClientRect(); return [r.left, r.right]; })")
    w.check(all(a[1] <= b[0] + 0.5 for a, b in zip(boxes, boxes[1:])), f"crumbs side by side: {boxes}")
    last = js(s, "const e = document.querySelector('nav[aria-label=Breadcrumbs] [aria-current]');"
                 "const n = e.closest('nav').getBoundingClientRect();"
                 "return [e.scrollWidth, e.clientWidth, e.getBoundingClientRect().right, n.right]")
    w.check(last[0] <= last[1] and last[2] <= last[3] + 0.5, f"the current folder's name whole: {last}")
    shot(s, "crumbs-800x600")


def case_keyboard(home):
    fixture = os.path.join(home.home, "Fixture")
    write(os.path.join(fixture, "docs", "big.bin"), 3_000_000)
    write(os.path.join(fixture, "docs", ".git", "HEAD"), 2_000)
    write(os.path.join(fixture, "docs", LONG_NAME), 1_500_000)
    write(os.path.join(fixture, "small.bin"), 500_000)
    deep = ["Folders", "level-one", "level-two", "graphics", "cloud-backups"]
    write(os.path.join(fixture, *deep, "f.bin"), 100)
    s = w.Session(home)
    try:
        w.check(js(s, "return document.documentElement.classList.contains('opaque-panels')"),
                "without a GPU the page is told to draw its panels opaque")
        entry = {"id": "00000000-0000-4000-8000-000000000001", "path": fixture,
                 "date": "2025-01-05T15:07:00.000Z", "size": 0, "duration_ms": 0, "status": "completed"}
        w.reload_with_state(s, {"scanHistory": [entry], "developerMode": True})
        w.wait_for(lambda: text_of(s, "[data-testid=recent-row]"), "the recent scan")
        window_size(s, 1200, 800)

        # Recent Scans from the keyboard: Tab reaches the row, Enter scans.
        recent = "return document.activeElement?.getAttribute('data-testid') === 'recent-row'"
        tab_until(s, recent, "the Recent Scans row")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: js(s, EXPLORER), "the result", 60)
        w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None, "the overlay to go")

        # The list is one Tab stop; Down selects, Enter opens.
        tab_until(s, "return document.activeElement?.getAttribute('role') === 'listbox'", "the results list")
        w.press_keys(s, "ArrowDown")
        w.wait_for(lambda: js(s, "return document.querySelector('[role=option][aria-selected=true]')"
                                 "?.textContent.startsWith('docs')"), "docs selected")
        shot(s, "explorer-keyboard-1200x800")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == "docs", "Enter to open docs")
        w.press_keys(s, "End")
        w.wait_for(lambda: js(s, "return document.querySelector('[role=option][aria-selected=true]')"
                                 "?.textContent.startsWith('.git')"), "End to the last row")
        w.press_keys(s, "Tab")
        w.check(js(s, "return document.activeElement?.getAttribute('role')") != "option",
                "Tab leaves the list: its rows are no Tab stops")

        window_size(s, 800, 600)
        shot(s, "keyboard-explorer-800x600")
        check_delete_at_small_size(s, fixture)
        check_deep_crumbs(s, deep)

        # Back on the dashboard, the result is cached: Enter on the row loads it at once.
        w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")
        w.wait_for(lambda: "Cached" in (text_of(s, "[data-testid=recent-row]") or ""), "the Cached badge")
        tab_until(s, recent, "the Recent Scans row")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: js(s, EXPLORER), "the cached result")
        w.check(text_of(s, "[data-testid=status-pill]") == "Cached Result", "the cached result, not a new scan")
        w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")

        # Settings from the keyboard: focus moves in, Tab stays in, Escape closes.
        tab_until(s, "return document.activeElement?.getAttribute('aria-label') === 'Settings'",
                  "the Settings entry")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label=Settings]"), "the settings")
        w.wait_for(lambda: js(s, IN_DIALOG), "focus inside the settings")
        w.check(opaque(s, "[role=dialog][aria-label=Settings]"), "the settings dialog is opaque")
        stops = js(s, "return document.querySelectorAll('[role=dialog] button:not([disabled]),"
                      " [role=dialog] input, [role=dialog] [tabindex]:not([tabindex=\"-1\"])').length")
        for i in range(stops + 2):
            w.press_keys(s, "Tab")
            w.check(js(s, IN_DIALOG), f"Tab {i + 1} stays inside the settings")
        w.press_keys(s, "Shift", "Tab")
        w.check(js(s, IN_DIALOG), "Shift+Tab stays inside the settings")
        shot(s, "keyboard-settings-800x600")
        w.press_keys(s, "Escape")
        w.wait_for(lambda: text_of(s, "[role=dialog]") is None, "Escape to close the settings")
        w.check(js(s, "return document.activeElement?.getAttribute('aria-label')") == "Settings",
                "focus back on the Settings entry")

        # Every page at both sizes, with the bars opaque.
        for width, height in ((800, 600), (1200, 800)):
            window_size(s, width, height)
            size = f"{width}x{height}"
            shot(s, f"page-dashboard-{size}")
            w.check(opaque(s, "[data-testid=status-bar]"), "the status bar is opaque")
            w.check(opaque(s, "section[aria-label='Recent Scans']"), "the Recent Scans panel is opaque")
            for label, name in (("Deep Clean", "deepclean"), ("Developer", "projects"),
                                ("App Cleaner", "appcleaner")):
                w.click_element(s, f"//nav//button[@aria-label='{label}']", f"the {label} entry")
                w.wait_for(lambda: js(s, "return !!document.querySelector('main header h1')"), f"the {label} page")
                time.sleep(1.5)  # the page's lists come in
                w.check(opaque(s, "main header"), f"the {label} header is opaque")
                shot(s, f"page-{name}-{size}")
            w.click_element(s, "//nav//button[@aria-label='Settings']", "the Settings entry")
            w.wait_for(lambda: text_of(s, "[role=dialog][aria-label=Settings]"), "the settings")
            shot(s, f"page-settings-{size}")
            w.press_keys(s, "Escape")
            w.wait_for(lambda: text_of(s, "[role=dialog]") is None, "the settings to close")
            w.click_element(s, "//nav//button[@aria-label='Dashboard']", "the Dashboard entry")
            w.click_element(s, f"//tr[@data-testid='recent-row']/td[@title='{fixture}']", "the recent scan")
            w.wait_for(lambda: js(s, EXPLORER), "the result")
            shot(s, f"page-explorer-{size}")
            w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")
    finally:
        s.close()


w.CASES["keyboard"] = case_keyboard

if __name__ == "__main__":
    sys.exit(w.main())
