#!/usr/bin/env python3
"""The window from the keyboard, and every page at both sizes: a scan
reached from Recent Scans with Tab and Enter, a folder opened with Down and
Enter in the results list, the error of a Recent Scan whose folder is gone
drawn in view, the Settings dialog holding Tab, reaching every
control with an exclusion saved, and closed with Escape, a critical item's
warning beside Delete at 800x600 with a delete dialog that fits, Deep Clean
and Project Cleanup at 800x600 with every focused control clear of their
bars, an App Cleaner data item unticked by keyboard alone, and the panels
opaque where the web view draws no blur; in every state pictured, no
control's name holds an icon word and every field has a label. Where an
action takes its control away the focus stays on a control of the page: the
scan overlay, a breadcrumb and Up one level, the sort menu, Recent Scans'
last page, a removed exclusion, a Deep Clean clean and its result's Close, and the
uninstall review scrolled by keys.
Keys go through WebDriver to whatever has the focus, as a keyboard does.
Runs on the window tests' harness.

Usage: keyboard_journey.py BINARY OUTDIR [--holds]
  --holds: the build reads test settings and holds a scan open on request.
"""
import os
import sys
import time

HOLDS = "--holds" in sys.argv[3:]
sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "keyboard"]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402
from focus_checks import names_read_aloud  # noqa: E402

js, text_of, write = w.js, w.text_of, w.write_file

ACTIVE = "return document.activeElement"
IN_DIALOG = "return !!document.activeElement?.closest('[role=dialog]')"
EXPLORER = "return !!document.querySelector('[data-testid=results-explorer]')"
LONG_NAME = "quarterly-report-attachment-final-version-07.pdf"
# The focus is on a control of the page, never on the body.
ON_CONTROL = ("const a = document.activeElement;"
              "return !!a && a !== document.body && !!a.closest('main, [role=dialog], nav')")


def window_size(s, width, height):
    s.request("POST", f"/session/{s.sid}/window/rect", {"width": width, "height": height})
    w.wait_for(lambda: js(s, "return innerWidth") == width, f"a {width} px wide window")
    time.sleep(0.5)  # the view's own picture lags a resize


def shot(s, name):
    """Every state the journey pictures is also read aloud: the names of its controls."""
    names_read_aloud(s, name)
    w.shot(s, name, pause=0)


def tab_until(s, test, what, limit=60, keys=("Tab",)):
    """Presses Tab (or `keys`) until `test` (a script) is true of the focused element."""
    for _ in range(limit):
        w.press_keys(s, *keys)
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


WHERE = ("const a = document.activeElement;"
         "return a?.closest('main') ? 'main' : a?.closest('nav') ? 'nav' : 'other'")
FOCUSED_NAME = ("const a = document.activeElement;"
                "return a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40)")


def every_stop_drawn(s, page, shift):
    """Tabs (or Shift+Tabs) through the page's controls until the focus leaves
    it: each one, once the page has scrolled, is what its centre shows (no bar
    over it, not outside the window). Returns how many were visited."""
    keys = ("Shift", "Tab") if shift else ("Tab",)
    seen = []
    for _ in range(120):
        w.press_keys(s, *keys)
        if js(s, WHERE) != "main":
            if seen:
                return seen
            continue
        name = js(s, FOCUSED_NAME)
        seen.append(name)
        w.wait_for(lambda: w.drawn(s, js(s, "return document.activeElement")),
                   f"{page}: the focused control {name!r} drawn at its centre", 5)
    raise w.Failure(f"{page}: the focus never left the page: {seen}")


def check_focus_clear_of_bars(s, label, page, must_see):
    """At 800x600 with a list longer than the window: Tab and Shift+Tab through
    the page, every focused control drawn where it is."""
    w.click_element(s, f"//nav//button[@aria-label='{label}']", f"the {label} entry")
    w.wait_for(lambda: js(s, "return !document.querySelector('main [aria-busy=true], main .animate-pulse')"
                             " && document.querySelector('main').scrollHeight > innerHeight"),
               f"{page}'s list, longer than the window", 60)
    forward = every_stop_drawn(s, page, shift=False)
    backward = every_stop_drawn(s, page, shift=True)
    for name in must_see:
        w.check(any(name in n for n in forward) and any(name in n for n in backward),
                f"{page}: {name!r} among the stops both ways: {forward} / {backward}")
    shot(s, f"keyboard-{page}-800x600")


def check_gone_folder_error(s, gone):
    """A Recent Scan whose folder is gone: its error is drawn in view, not
    under the status bar, on small windows."""
    for width, height in ((800, 600), (1024, 700)):
        window_size(s, width, height)
        tab_until(s, f"return document.activeElement?.getAttribute('aria-label') === 'Open the scan of {gone}'",
                  "the row of the folder that is gone")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None
                   and text_of(s, "[data-testid=scan-error]"), "the error of the folder that is gone")
        w.wait_for(lambda: w.drawn(s, "[data-testid=scan-error]"), f"the error drawn in view at {width}x{height}", 5)
        shot(s, f"recent-gone-{width}x{height}")
    window_size(s, 800, 600)


def check_settings_exclusion(s, excluded):
    """Settings with one exclusion: 40 Tabs (and 40 Shift+Tabs) reach Done and
    the exclusion's Remove button, which shows while it has the focus."""
    remove = f"Remove {excluded}"
    for keys in (("Tab",), ("Shift", "Tab")):
        stops = set()
        shown = False
        for _ in range(40):
            w.press_keys(s, *keys)
            w.check(js(s, IN_DIALOG), f"{'+'.join(keys)} stays inside the settings")
            name = js(s, FOCUSED_NAME)
            stops.add(name)
            if name == remove:
                shown = js(s, "return getComputedStyle(document.activeElement).opacity") == "1"
                shot(s, "keyboard-settings-remove-800x600")
        w.check("Done" in stops and remove in stops, f"{'+'.join(keys)}: Done and Remove reached: {sorted(stops)}")
        w.check(shown, "the focused Remove button shows")


def untick_app_data_by_keyboard(s):
    """App Cleaner from the keyboard: Space picks the application with its
    data, the row's own button opens its data rows, and one is unticked."""
    w.click_element(s, "//nav//button[@aria-label='App Cleaner']", "the App Cleaner entry")
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=app-row]').length") == 7,
               "the fixture apps", 60)
    check_sort_menu(s)
    tab_until(s, "return document.activeElement?.getAttribute('aria-label') === 'Select Photon'", "Select Photon")
    w.press_keys(s, " ")
    w.wait_for(lambda: js(s, "return document.activeElement.getAttribute('aria-checked')") == "true",
               "Space to pick Photon")
    w.press_keys(s, "Tab")
    w.check(js(s, "return document.activeElement.getAttribute('aria-expanded')") == "false",
            f"Tab to the row's open button: {js(s, FOCUSED_NAME)!r}")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=data-row]').length") == 2,
               "Enter to open Photon's data rows")
    w.check(js(s, "return document.activeElement.getAttribute('aria-expanded')") == "true", "the button says open")
    w.press_keys(s, "Tab")
    item = js(s, FOCUSED_NAME)
    w.check(item.startswith("Select ") and js(s, "return !!document.activeElement.closest('[data-testid=data-row]')"),
            f"Tab to the first data item: {item!r}")
    w.check(js(s, "return document.activeElement.getAttribute('aria-checked')") == "true", "picked with the app")
    w.press_keys(s, " ")
    w.wait_for(lambda: js(s, "return document.activeElement.getAttribute('aria-checked')") == "false",
               "Space to untick the data item")
    checks = js(s, "return [...document.querySelectorAll('[data-testid=data-row] [role=checkbox]')]"
                   ".map(c => c.getAttribute('aria-checked'))")
    w.check(checks == ["false", "true"], f"only that item unticked: {checks}")
    w.check("(1 app)" in (text_of(s, "[data-testid=selected-size]") or ""), "the app stays picked")
    shot(s, "keyboard-appcleaner-800x600")
    for i in range(6):
        tab_until(s, labelled(f"Select Quill{i}"), f"Select Quill{i}")
        w.press_keys(s, " ")
    w.wait_for(lambda: "(7 apps)" in (text_of(s, "[data-testid=selected-size]") or ""), "seven apps picked")
    check_review_list_by_keys(s)


def labelled(name):
    return f"return document.activeElement?.getAttribute('aria-label') === {name!r}"


def focus_kept(s, what, expected=None):
    """After an action: the focus on a control of the page (the one named, if any)."""
    w.wait_for(lambda: js(s, ON_CONTROL), f"{what}: the focus on a control of the page, not the body", 10)
    if expected:
        w.wait_for(lambda: js(s, FOCUSED_NAME) == expected, f"{what}: the focus on {expected!r}", 10)


def check_overlay_keys(s, held, size):
    """The scan overlay takes the focus on Cancel, Escape cancels, and the
    focus goes back to the Recent Scans row that started the scan."""
    row_name = f"Open the scan of {held}"
    tab_until(s, labelled(row_name), "the held folder's row")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: js(s, "return document.querySelector('[data-testid=scan-overlay]')?.dataset.backdrop")
               in ("picture", "live"), "the overlay drawn", 30)
    w.wait_for(lambda: js(s, "return document.activeElement?.closest('[data-testid=scan-overlay]')"
                             " && document.activeElement.textContent.trim()") == "Cancel",
               "the focus on the overlay's Cancel")
    w.check(w.drawn(s, js(s, ACTIVE)), "Cancel drawn where it has the focus")
    shot(s, f"keyboard-overlay-{size}")
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None, "Escape to cancel the scan")
    w.check(not js(s, EXPLORER), "no result after Escape")
    focus_kept(s, "the cancelled scan", row_name)


def check_recent_last_page(s):
    """Next page on the last page disables itself: the focus goes to Previous
    page, and back again."""
    tab_until(s, labelled("Next page"), "Next page")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: (text_of(s, "[data-testid=recent-range]") or "").startswith("Showing 6-"), "the last page")
    focus_kept(s, "Next page on the last page", "Previous page")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: (text_of(s, "[data-testid=recent-range]") or "").startswith("Showing 1-"), "the first page")
    focus_kept(s, "Previous page on the first page", "Next page")


def check_up_and_crumb(s):
    """In docs with no row selected, Up one level and then the first
    breadcrumb open the folder above with the focus in its list, on docs."""
    docs_selected = ("return document.querySelector('[role=option][aria-selected=true]')"
                     "?.textContent.startsWith('docs')")
    crumb = ("return document.activeElement?.closest('nav[aria-label=Breadcrumbs]')"
             " && document.activeElement.textContent.trim() === 'Fixture'")
    for what, control in (("Up one level", labelled("Up one level")), ("the Fixture crumb", crumb)):
        w.check(not js(s, "return !!document.querySelector('[role=option][aria-selected=true]')"),
                f"{what}: no row selected in docs")
        tab_until(s, control, what, keys=("Shift", "Tab"))
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == "Fixture", f"{what} to open the root")
        focus_kept(s, what, "Folder contents")
        w.wait_for(lambda: js(s, docs_selected), f"{what}: docs, the folder left, selected")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == "docs", "Enter to open docs again")


def check_sort_menu(s):
    """The sort menu: the focus in it as it opens, Escape closes it onto its
    button, and Name chosen by keys leaves the focus on the button."""
    tab_until(s, "return document.activeElement?.getAttribute('aria-label')?.startsWith('Sort by')", "the sort button")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: js(s, "return document.activeElement?.closest('[role=listbox][aria-label=\"Sort apps\"]')"
                             " && document.activeElement.textContent.includes('Size')"), "the focus on Size")
    shot(s, "keyboard-sort-menu-800x600")
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, "[aria-label='Sort apps']") is None, "Escape to close the menu")
    focus_kept(s, "Escape in the menu", "Sort by Size")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[aria-label='Sort apps']") is not None, "the menu again")
    w.press_keys(s, "ArrowDown")
    w.wait_for(lambda: "Name" in js(s, FOCUSED_NAME), "Down to Name")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[aria-label='Sort apps']") is None, "the menu closed by the choice")
    focus_kept(s, "choosing Name", "Sort by Name")


def check_review_list_by_keys(s):
    """The review of several apps: its list is a Tab stop that the keys
    scroll to the last app, at 800x600 (and pictured at 1200x800)."""
    tab_until(s, "return document.activeElement?.closest('footer')"
                 " && document.activeElement.textContent.includes('Uninstall')", "Uninstall")
    w.press_keys(s, "Enter")
    dialog = "[role=dialog][aria-label='Review Uninstall']"
    w.wait_for(lambda: text_of(s, dialog), "the review step")
    review = "[role=region][aria-label='Apps to uninstall']"
    tab_until(s, f"return document.activeElement === document.querySelector(\"{review}\")", "the review list", 10)
    last = "[data-testid=review-app]:last-child"
    w.check(not w.drawn(s, last), "the last app out of view at first")
    w.press_keys(s, "PageDown")
    w.wait_for(lambda: js(s, f"return document.querySelector(\"{review}\").scrollTop") > 0, "Page Down scrolls")
    w.press_keys(s, "End")
    w.wait_for(lambda: w.drawn(s, last), "End shows the last app")
    w.press_keys(s, "Home")
    w.wait_for(lambda: js(s, f"return document.querySelector(\"{review}\").scrollTop") == 0, "Home to the top")
    w.press_keys(s, "ArrowDown")
    w.wait_for(lambda: js(s, f"return document.querySelector(\"{review}\").scrollTop") > 0, "Down scrolls")
    shot(s, "keyboard-review-800x600")
    window_size(s, 1200, 800)
    shot(s, "keyboard-review-1200x800")
    window_size(s, 800, 600)
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, dialog) is None, "Escape to close the review")
    focus_kept(s, "the closed review")


def check_clean_focus(s):
    """A Deep Clean clean puts the focus on its result's Close, not on Clean
    Selected; Close leaves it on a control of the page."""
    w.click_element(s, "//nav//button[@aria-label='Deep Clean']", "the Deep Clean entry")
    clean = ("return [...document.querySelectorAll('[data-testid=clean-bar] button')]"
             ".find(b => b.textContent.includes('Clean Selected') && !b.disabled && b.getAttribute('aria-disabled') !== 'true') ?? null")
    w.wait_for(lambda: js(s, clean), "Clean Selected enabled", 60)
    # One category turned off: it stays, and comes back selected with the lists.
    tab_until(s, labelled("Select System Caches"), "Select System Caches")
    w.press_keys(s, " ")
    w.wait_for(lambda: js(s, "return document.activeElement.getAttribute('aria-checked')") == "false",
               "Space to turn System Caches off")
    tab_until(s, "return document.activeElement?.textContent.includes('Clean Selected')", "Clean Selected")
    w.press_keys(s, "Enter")
    close = "[data-testid=clean-banner] button[aria-label=Close]"
    w.wait_for(lambda: js(s, f"return document.activeElement === document.querySelector('{close}')"),
               "the focus on the result's Close", 60)
    w.wait_for(lambda: js(s, clean) and js(s, "return document.querySelector("
                                           "'[aria-label=\"Select System Caches\"]')?.getAttribute('aria-checked')")
               == "true", "the lists back, System Caches selected again", 60)
    w.check(js(s, f"return document.activeElement === document.querySelector('{close}')"),
            "the focus still on Close once the lists are back")
    shot(s, "keyboard-clean-result-800x600")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[data-testid=clean-banner]") is None, "Enter on Close")
    focus_kept(s, "the closed result")
    w.check("Clean Selected" not in js(s, FOCUSED_NAME), "not on Clean Selected")


def overflowing_fixtures(home):
    """Caches in every Deep Clean group, an item in the Trash, projects enough
    to fill more than the window, and seven applications with two data
    folders each."""
    h = home.home
    for rel in (".cache/fixture-app/blob.bin", ".npm/_cacache/content-v2/a", ".cargo/registry/cache/b",
                ".gradle/caches/c", ".cache/google-chrome/Default/d", ".cache/mozilla/firefox/e",
                "Library/Logs/app.log", "Library/Logs/DiagnosticReports/crash.ips"):
        write(os.path.join(h, rel), 50_000)
    trash = os.path.join(h, ".local/share/Trash")
    write(os.path.join(trash, "files", "old.txt"), 10_000)
    os.makedirs(os.path.join(trash, "info"), exist_ok=True)
    with open(os.path.join(trash, "info", "old.txt.trashinfo"), "w") as f:
        f.write(f"[Trash Info]\nPath={h}/old.txt\nDeletionDate=2025-01-05T15:07:00\n")
    for i in range(12):
        project = os.path.join(h, "Projects", f"app-{i:02}")
        write(os.path.join(project, "package.json"), 100)
        write(os.path.join(project, "node_modules", "lib", "index.js"), 20_000 + i)
    app = os.path.join(h, "Applications", "Photon.app")
    write(os.path.join(app, "Contents", "MacOS", "Photon"), 200_000)
    with open(os.path.join(app, "Contents", "Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                "<key>CFBundleName</key><string>Photon</string>"
                "<key>CFBundleIdentifier</key><string>com.example.Photon</string></dict></plist>\n")
    write(os.path.join(h, "Library", "Caches", "com.example.Photon", "blob.bin"), 300_000)
    write(os.path.join(h, "Library", "Application Support", "Photon", "data.db"), 100_000)
    for i in range(6):
        name = f"Quill{i}"
        app = os.path.join(h, "Applications", f"{name}.app")
        write(os.path.join(app, "Contents", "MacOS", name), 20_000)
        with open(os.path.join(app, "Contents", "Info.plist"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                    f"<key>CFBundleName</key><string>{name}</string>"
                    f"<key>CFBundleIdentifier</key><string>com.example.{name}</string></dict></plist>\n")
        write(os.path.join(h, "Library", "Caches", f"com.example.{name}", "blob.bin"), 3_000)
        write(os.path.join(h, "Library", "Application Support", name, "data.db"), 1_000)


def case_keyboard(home):
    fixture = os.path.join(home.home, "Fixture")
    write(os.path.join(fixture, "docs", "big.bin"), 3_000_000)
    write(os.path.join(fixture, "docs", ".git", "HEAD"), 2_000)
    write(os.path.join(fixture, "docs", LONG_NAME), 1_500_000)
    write(os.path.join(fixture, "small.bin"), 500_000)
    deep = ["Folders", "level-one", "level-two", "graphics", "cloud-backups"]
    write(os.path.join(fixture, *deep, "f.bin"), 100)
    overflowing_fixtures(home)
    excluded = os.path.join(home.home, "Excluded")
    gone = os.path.join(home.home, "Gone")
    # A folder the program holds: its scan stays open until cancelled.
    held_root = os.path.join(home.home, "Held")
    held = os.path.join(held_root, "hold")
    write(os.path.join(held_root, "d", "f"), 100)
    os.makedirs(held)
    s = w.Session(home, home.env(BRENVIK_TEST_HOLD_FOLDER=held))
    try:
        w.check(js(s, "return document.documentElement.classList.contains('opaque-panels')"),
                "without a GPU the page is told to draw its panels opaque")
        entry = {"id": "00000000-0000-4000-8000-000000000001", "path": fixture,
                 "date": "2025-01-05T15:07:00.000Z", "size": 0, "duration_ms": 0, "status": "completed"}
        gone_entry = dict(entry, id="00000000-0000-4000-8000-000000000002", path=gone)
        held_entry = dict(entry, id="00000000-0000-4000-8000-000000000003", path=held_root)
        # Six scans: two pages of Recent Scans.
        more = [dict(entry, id=f"00000000-0000-4000-8000-00000000001{i}", path=os.path.join(home.home, f"Old{i}"))
                for i in range(3)]
        w.reload_with_state(s, {"scanHistory": [entry, gone_entry, held_entry] + more, "developerMode": True,
                                "excludedPaths": [excluded]})
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=recent-row]').length") == 5,
                   "the recent scans")
        window_size(s, 1200, 800)

        # Recent Scans from the keyboard: Tab reaches the row, Enter scans.
        recent = labelled(f"Open the scan of {fixture}")
        tab_until(s, recent, "the Recent Scans row")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: js(s, EXPLORER), "the result", 60)
        w.wait_for(lambda: text_of(s, "[data-testid=scan-overlay]") is None, "the overlay to go")

        # The list takes the focus the finished scan took; it is one Tab stop; Down selects, Enter opens.
        w.wait_for(lambda: js(s, "return document.activeElement?.getAttribute('role')") == "listbox",
                   "the results list focused after the scan")
        w.press_keys(s, "ArrowDown")
        w.wait_for(lambda: js(s, "return document.querySelector('[role=option][aria-selected=true]')"
                                 "?.textContent.startsWith('docs')"), "docs selected")
        shot(s, "explorer-keyboard-1200x800")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: focus_name(s) == "docs", "Enter to open docs")
        window_size(s, 800, 600)
        check_up_and_crumb(s)
        window_size(s, 1200, 800)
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
        w.wait_for(lambda: js(s, "return document.activeElement?.textContent.trim().endsWith('Scan Folder')"),
                   "the dashboard's first control focused after Back to drives")
        if HOLDS:
            window_size(s, 1200, 800)
            check_overlay_keys(s, held_root, "1200x800")
            window_size(s, 800, 600)
            check_overlay_keys(s, held_root, "800x600")
        check_recent_last_page(s)
        check_gone_folder_error(s, gone)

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
        check_settings_exclusion(s, excluded)
        # Removing the one exclusion takes its row away: the focus goes to the control before it.
        tab_until(s, labelled(f"Remove {excluded}"), "the exclusion's Remove")
        w.press_keys(s, "Enter")
        w.wait_for(lambda: excluded not in (text_of(s, "[data-testid=custom-exclusions]") or ""), "the exclusion removed")
        focus_kept(s, "the removed exclusion", "Browse for folder")
        w.press_keys(s, "Escape")
        w.wait_for(lambda: text_of(s, "[role=dialog]") is None, "Escape to close the settings")
        w.check(js(s, "return document.activeElement?.getAttribute('aria-label')") == "Settings",
                "focus back on the Settings entry")

        # Pages with bars over a list longer than the window: every focused control in view.
        check_focus_clear_of_bars(s, "Deep Clean", "deepclean", ["Expand All", "Empty Trash", "Select System Caches"])
        check_focus_clear_of_bars(s, "Developer", "projects", ["Select app-", "Add Directory"])
        untick_app_data_by_keyboard(s)
        check_clean_focus(s)
        w.click_element(s, "//nav//button[@aria-label='Dashboard']", "the Dashboard entry")
        w.wait_for(lambda: text_of(s, "[data-testid=status-bar]"), "the dashboard")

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
                if name == "appcleaner":
                    w.click_element(s, "//button[starts-with(@aria-label, 'Sort by')]", "the sort button")
                    w.wait_for(lambda: text_of(s, "[aria-label='Sort apps']") is not None, "the sort menu")
                    shot(s, f"sort-menu-{size}")
                    w.press_keys(s, "Escape")
                    w.wait_for(lambda: text_of(s, "[aria-label='Sort apps']") is None, "Escape to close it")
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
