#!/usr/bin/env python3
"""The screens in the real window: a scan with live progress, cancelled; a
fixture folder scanned, browsed below the reply's depth (through the crumbs
menu by mouse and keyboard), files deleted and found in the freedesktop
Trash, the order kept, a folder the program no longer holds shown as such and
scanned again, the fold row, and the smallest window. Clicks go through
WebDriver to the point where the control is drawn. Runs on the window tests'
harness.

Usage: screens_journey.py BINARY OUTDIR [--holds]
  --holds: the build reads test settings and holds a scan open on request.
"""
import os
import sys

HOLDS = "--holds" in sys.argv[3:]
sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "scan_browse_delete"]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402


js, shot, text_of, write = w.js, w.shot, w.text_of, w.write_file


def seed_history(s, paths):
    # Scans start from Recent Scans: the folder picker is a native dialog.
    entries = [{"id": f"00000000-0000-4000-8000-00000000000{i}", "path": p,
                "date": "2025-01-05T15:07:00.000Z", "size": 0, "duration_ms": 0,
                "status": "completed"} for i, p in enumerate(paths)]
    w.reload_with_state(s, {"scanHistory": entries})
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=recent-row]').length")
               == len(paths), "the recent scans")


def row_names(s):
    return js(s, "return [...document.querySelectorAll('[role=option]')]"
                 ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                 ".map(e => e.querySelector('span.truncate').textContent)")


def row(name):
    return (f"//div[@role='option'][.//span[contains(@class,'truncate')]"
            f"[normalize-space(.)='{name}']]")


def recent(path):
    return f"//tr[@data-testid='recent-row']/td[@title='{path}']"


def icon_button(scope, icon):
    """A button of `scope` (an XPath) known by its icon."""
    return f"{scope}//button[.//span[contains(@class,'material-icons')][normalize-space(.)='{icon}']]"


def open_folders(s, *names):
    """Opens each folder as a person does: a click on its row, then Enter."""
    for name in names:
        w.click_element(s, row(name), f"the row {name}")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: text_of(s, "[aria-current=location]") == name, f"folder {name} opened")


def double_click_open(s, name):
    """Opens a folder with a double-click. On a loaded machine the two clicks
    can reach the page too far apart to count as one double-click; the folder
    not opening is then seen and the double-click made again."""
    def opened():
        if text_of(s, "[aria-current=location]") == name:
            return True
        w.click_element(s, row(name), f"the row {name}", clicks=2)
        return w.wait_for(lambda: text_of(s, "[aria-current=location]") == name, "", 3, quiet=True)
    w.wait_for(opened, f"folder {name} opened by a double-click", 40)


def focus_name(s):
    return text_of(s, "[aria-current=location]")


def rect(s, css):
    return js(s, "const r = document.querySelector(arguments[0])?.getBoundingClientRect();"
                 "return r ? [r.left, r.top, r.right, r.bottom] : null", css)


def cancel_a_held_scan(s, held):
    """Starts a scan that the program holds open (a test build does not read
    the folder BRENVIK_TEST_HOLD_FOLDER names until the scan is cancelled),
    waits for its progress and the picture behind the overlay, and cancels
    it: Cancel always meets a running scan, however fast the disk."""
    w.click_element(s, recent(held), "the recent scan of the held folder")
    w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is not None, "the overlay")
    w.wait_for(lambda: (text_of(s, "[data-testid=scan-elapsed]") or "").endswith(("ms", "elapsed")),
               "a progress event", 30)
    # Behind the overlay: the shell's blurred picture of the page, the page
    # itself not painted.
    w.wait_for(lambda: js(s, "return document.querySelector('[data-testid=scan-overlay]')"
                             "?.dataset.backdrop") == "picture", "the picture of the page")
    w.check(js(s, "return document.querySelector('[data-testid=scan-backdrop]')"
                  ".src.startsWith('data:image/jpeg')"), "a JPEG picture of the page")
    w.check(js(s, "return document.getElementById('root').className") == "scan-hidden",
            "the page hidden under the picture, not blurred live")
    shot(s, "scan-overlay", 0)
    w.click_element(s, "//*[@data-testid='scan-overlay']//button[contains(., 'Cancel')]", "Cancel")
    w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None, "the overlay to close")
    w.check(js(s, "return document.getElementById('root').className") == "",
            "the page shown again as it is when the overlay has gone")
    w.check(not js(s, "return !!document.querySelector('[data-testid=results-explorer]')"),
            "no result after Cancel")
    w.check(text_of(s, "[data-testid=scan-error]") is None, "no error card after Cancel")


def held_scan_ends_alone(s, held):
    """A build without test settings holds nothing: the same scan ends by itself."""
    w.click_element(s, recent(held), "the recent scan of the held folder")
    w.wait_for(lambda: js(s, "return !!document.querySelector('[data-testid=results-explorer]')"),
               "the held folder's result without Cancel", 60)
    w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")
    w.wait_for(lambda: w.find_element(s, recent(held)), "the dashboard")


def delete_selected(s, name):
    w.click_element(s, row(name), f"the row {name}")
    w.click_element(s, icon_button("//aside", "delete"), "Delete")
    w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Move to Trash?']"), "the delete dialog")
    w.click_element(s, "//div[@role='dialog']//button[contains(., 'Move to Trash')]", "Move to Trash")
    w.wait_for(lambda: name not in row_names(s), f"the row {name} to go")


def case_scan_browse_delete(home):
    # A small tree whose one folder the program holds: the scan stays open until cancelled.
    held_root = os.path.join(home.home, "Held")
    held = os.path.join(held_root, "hold")
    for i in range(50):
        write(os.path.join(held_root, f"d{i % 5}", f"f{i}"), 100)
    os.makedirs(held)
    fixture = os.path.join(home.home, "Fixture")
    write(os.path.join(fixture, "big.bin"), 3_000_000)
    write(os.path.join(fixture, "keep", "k.bin"), 1_000_000)
    write(os.path.join(fixture, "a", "chunk.bin"), 2_000_000)
    write(os.path.join(fixture, "a", "rest.bin"), 600_000)
    write(os.path.join(fixture, "a", "b", "c", "d", "deep.txt"), 200_000)
    for i in range(205):  # more than a folder lists: the rest fold into one row
        write(os.path.join(fixture, "many", f"f{i:03}"), 10)
    write(os.path.join(fixture, "other", "x", "y", "z", "w.txt"), 1000)
    s = w.Session(home, home.env(BRENVIK_TEST_HOLD_FOLDER=held))
    try:
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=drive-card]').length") > 0,
                   "the volume cards")
        seed_history(s, [held_root, fixture])
        shot(s, "dashboard")
        if HOLDS:
            cancel_a_held_scan(s, held_root)
        else:
            held_scan_ends_alone(s, held_root)

        def scan_fixture():
            # The cancelled scan may still be ending ("Scan already in progress"): start again.
            if js(s, "return !!document.querySelector('[data-testid=results-explorer]')"):
                return True
            # Between the dashboard and the overlay or the result neither may be
            # drawn: click the recent scan only while it is there.
            row_el = w.find_element(s, recent(fixture))
            if row_el and text_of(s, "[data-testid=scan-overlay]") is None:
                try:
                    s.request("POST", f"/session/{s.sid}/element/{row_el}/click", {})
                except w.Failure:
                    pass  # the dashboard went as it was clicked
            return False
        w.wait_for(scan_fixture, "the fixture's result", 30)
        w.check(row_names(s) == ["big.bin", "a", "keep", "many", "other"], f"rows {row_names(s)}")
        up = w.wait_for(lambda: w.find_element(s, "//button[@aria-label='Up one level']"), "Up")
        w.check(js(s, "return arguments[0].title", {w.ELEMENT: up}) == "Up one level (Alt+\u2191)",
                "the Up tooltip names the key that works here")
        shot(s, "explorer")

        # d lies below the reply's depth: opening it asks the program's cache.
        double_click_open(s, "a")
        open_folders(s, "b", "c", "d")
        w.check(row_names(s) == ["deep.txt"], f"rows in d: {row_names(s)}")
        w.check("[get_node_children] node_path=" in home.log_text(), "a folder fetched from the cache")

        # The crumbs fold "a" into the menu: drawn over the page, used by keyboard and mouse.
        w.click_element(s, "//button[@aria-label='Show hidden folders']", "the crumbs menu")
        w.wait_for(lambda: js(s, "return document.activeElement?.getAttribute('role')") == "menuitem",
                   "the first hidden folder focused")
        shot(s, "crumbs-menu")
        w.press_keys(s, "Escape")
        w.wait_for(lambda: w.find_element(s, "//ul[@role='menu']") is None, "Escape to close the menu")
        w.click_element(s, "//button[@aria-label='Show hidden folders']", "the crumbs menu")
        w.wait_for(lambda: js(s, "return document.activeElement?.textContent") == "a", "a focused")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == "a", "Enter on a menu item opens it")
        w.press_keys(s, "Alt", "ArrowUp")
        w.wait_for(lambda: row_names(s)[:1] == ["big.bin"], "Alt+Up to the root")
        open_folders(s, "a", "b", "c", "d")
        w.click_element(s, "//button[@aria-label='Show hidden folders']", "the crumbs menu")
        w.click_element(s, "//ul[@role='menu']//button[normalize-space(.)='a']", "the menu item a")
        w.wait_for(lambda: focus_name(s) == "a", "a click on a menu item opens it")
        open_folders(s, "b", "c", "d")

        delete_selected(s, "deep.txt")
        shot(s, "delete-done", 0)
        w.check("This folder is empty." in text_of(s, "[data-testid=results-explorer]"), "empty folder")
        trash = os.path.join(home.home, ".local/share/Trash")
        w.check(os.path.isfile(os.path.join(trash, "files", "deep.txt")), "deep.txt in the Trash")
        with open(os.path.join(trash, "info", "deep.txt.trashinfo")) as f:
            info = f.read()
        w.check(f"Path={fixture}/a/b/c/d/deep.txt" in info, f"trash info: {info}")
        w.check(not os.path.exists(os.path.join(fixture, "a/b/c/d/deep.txt")), "gone from the folder")

        # a shrinks below keep and many: the root keeps its order and its bars.
        for _ in range(3):
            w.press_keys(s, "Alt", "ArrowUp")
        w.wait_for(lambda: focus_name(s) == "a", "back in a")
        delete_selected(s, "chunk.bin")
        w.press_keys(s, "Alt", "ArrowUp")
        w.wait_for(lambda: row_names(s)[:1] == ["big.bin"], "the root")
        w.check(row_names(s) == ["big.bin", "keep", "many", "a", "other"], f"rows after delete {row_names(s)}")
        bars = js(s, "return [...document.querySelectorAll('[role=option]')]"
                     ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                     ".map(e => [e.querySelector('[aria-hidden=true]').getBoundingClientRect().width,"
                     " e.getBoundingClientRect().width])")
        w.check(abs(bars[0][0] - bars[0][1]) < 2 and all(b[0] < bars[0][0] - 1 for b in bars[1:]),
                f"one full bar, the rest shorter: {bars}")
        shot(s, "after-delete")

        # The deletes emptied the program's cache: a folder not opened yet says so.
        open_folders(s, "other", "x", "y")
        w.wait_for(lambda: text_of(s, "[data-testid=folder-not-loaded]"), "the not-loaded message")
        w.check("This folder is empty." not in text_of(s, "[data-testid=results-explorer]"),
                "a folder that is not loaded is never shown as empty")
        shot(s, "not-loaded", 0)
        w.click_element(s, "//button[contains(., 'Scan Again')]", "Scan Again")
        w.wait_for(lambda: js(s, "return !!document.querySelector('[data-testid=results-explorer]')")
                   and row_names(s)[:1] == ["big.bin"], "the fresh result", 30)

        # The fold row is no item: no action, and it says what it stands for.
        open_folders(s, "many")
        js(s, "const l = document.querySelector('[data-testid=item-scroll]'); l.scrollTop = l.scrollHeight; return 1")
        w.click_element(s, row("(5 other items)"), "the fold row")
        w.wait_for(lambda: text_of(s, "[data-testid=fold-explanation]"), "what the fold row stands for")
        for icon in ["delete", "folder_open", "visibility_off"]:
            w.check(w.find_element(s, icon_button("//aside", icon)) is None, f"no {icon} action on the fold row")
        shot(s, "fold-row", 0)

        # At the smallest window every page stays usable.
        s.request("POST", f"/session/{s.sid}/window/rect", {"width": 800, "height": 600})
        w.wait_for(lambda: js(s, "return window.innerWidth") <= 800, "the 800x600 window")
        w.press_keys(s, "Alt", "ArrowUp")
        w.click_element(s, row("big.bin"), "the row big.bin")
        aside = rect(s, "aside[aria-label=Inspector]")
        buttons = js(s, "return [...document.querySelectorAll('aside[aria-label=Inspector] button')].map(b => {"
                        " const r = b.getBoundingClientRect(); return [b.textContent, r.left, r.right]; })")
        w.check(all(aside[0] - 1 <= l and r <= aside[2] + 1 for _, l, r in buttons),
                f"every inspector button inside the inspector {aside}: {buttons}")
        w.click_element(s, icon_button("//aside", "delete"), "Delete at 800x600")
        w.click_element(s, "//div[@role='dialog']//button[normalize-space(.)='Cancel']", "Cancel the delete")
        shot(s, "explorer-800x600", 0)
        w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")
        cell = w.wait_for(lambda: rect(s, "[data-testid=recent-row] td[title]"), "Recent Scans")
        w.check(cell[2] - cell[0] >= 120, f"the path column keeps room at 800x600: {cell}")
        shot(s, "dashboard-800x600", 0)
    finally:
        s.close()


w.CASES["scan_browse_delete"] = case_scan_browse_delete

if __name__ == "__main__":
    sys.exit(w.main())
