#!/usr/bin/env python3
"""Where the focus goes through every change a page makes, at 800x600 with
keys only. After each key the focus is sampled from 0.5 to 3.5 s (and
through the long work: an Empty Trash of 20,000 files, a failing one,
a clean): every sample is a control of the topmost open dialog, else of the
page, never the body, the sidebar or a control that leaves the page. The
cases: the last item of a folder deleted, a Move to Trash that fails, a
switch that grows its section above itself, Clean Selected, Empty Trash
failing and succeeding, the scan of a folder that lists nothing, a Project
Cleanup result hiding itself under the focus, App Cleaner's Rescan and the
uninstall's confirm step. Each state is read aloud too: no control's name
holds an icon word, and every field has a label.
Runs on the window tests' harness; skipped (77) where this user has trash
folders on other volumes, which Empty Trash would empty.

Usage: focus_journey.py BINARY OUTDIR
"""
import os
import subprocess
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "focus_changes"]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402
from deepclean_journey import volume_trash_folders  # noqa: E402
from focus_checks import focus_at, names_read_aloud, sample_focus  # noqa: E402

js, text_of, write = w.js, w.text_of, w.write_file

EXPLORER = "[data-testid=results-explorer]"
DEEP_CLEAN = "[data-testid=deep-clean]"
APP_CLEANER = "[data-testid=app-cleaner]"
MAIN = "main"
FOCUSED_NAME = ("const a = document.activeElement;"
                "return (a.getAttribute('aria-label') || a.textContent).trim().slice(0, 60)")
# Files in the Trash: emptying them is work long enough to sample (a second
# here, minutes on a disk other work keeps busy).
MANY = 20_000
WORK_S = 240


def labelled(name):
    return f"return document.activeElement?.getAttribute('aria-label') === {name!r}"


def tab_until(s, test, what, limit=80, keys=("Tab",)):
    for _ in range(limit):
        w.press_keys(s, *keys)
        if js(s, test):
            return
    raise w.Failure(f"Tab never reached {what}")


def press(s, *keys):
    """Presses the keys; returns the time to sample from."""
    w.press_keys(s, *keys)
    return time.time()


def shot(s, name, both=False):
    """The state read aloud and pictured at 800x600 (and at 1200x800 if `both`)."""
    names_read_aloud(s, name)
    w.shot(s, f"{name}-800x600", pause=0)
    if both:
        window_size(s, 1200, 800)
        w.shot(s, f"{name}-1200x800", pause=0)
        window_size(s, 800, 600)


def window_size(s, width, height):
    s.request("POST", f"/session/{s.sid}/window/rect", {"width": width, "height": height})
    w.wait_for(lambda: js(s, "return innerWidth") == width, f"a {width} px wide window")
    time.sleep(0.5)


def focused_on(s, css):
    return js(s, "return document.activeElement === document.querySelector(arguments[0])", css)


def selected_row(s):
    return js(s, "return document.querySelector('[role=option][aria-selected=true] .truncate')?.textContent")


def select_row(s, name):
    """Down (or Home first) in the focused results list until `name` is selected."""
    on_list = "return document.activeElement?.getAttribute('role') === 'listbox'"
    if not w.wait_for(lambda: js(s, on_list), "the focus on the results list", 3, quiet=True):
        tab_until(s, on_list, "the results list", 20, keys=("Shift", "Tab"))
    w.press_keys(s, "Home")
    for _ in range(20):
        if selected_row(s) == name:
            return
        w.press_keys(s, "ArrowDown")
    raise w.Failure(f"Down never selected {name}: {selected_row(s)!r}")


def delete_selected_by_keys(s):
    """Tab to the inspector's Delete, Enter, Tab to "Move to Trash", Enter;
    returns the time of the last key."""
    tab_until(s, "return document.activeElement?.closest('aside[aria-label=Inspector]')"
                 " && document.activeElement.textContent.trim().endsWith('Delete')", "Delete")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Move to Trash?']"), "the delete dialog")
    tab_until(s, "return document.activeElement?.textContent.trim().endsWith('Move to Trash')", "Move to Trash", 5)
    return press(s, "Enter")


def back_in_page(s, what):
    """The focus stands where the list stood: Shift+Tab goes on to the
    header's controls before it, not to the window's last control."""
    w.press_keys(s, "Shift", "Tab")
    w.check(js(s, "return !!document.activeElement?.closest('[data-testid=explorer-header]')"),
            f"Shift+Tab from {what} reaches the results' header: {focus_at(s, EXPLORER)[1]}")


def check_explorer(s, home, fixture, empties):
    """A scan that lists nothing, one that lists its files, a delete that
    fails inside its dialog, and the last item of a folder deleted."""
    # The scan of empty files from its Recent Scans row: the focus on the list's empty state.
    tab_until(s, labelled(f"Open the scan of {empties}"), "the Recent Scans row of the empty files")
    at = press(s, "Enter")
    w.wait_for(lambda: js(s, f"return !!document.querySelector('{EXPLORER}')"), "the empty result", 60)
    sample_focus(s, "the scan that lists nothing", MAIN, at, until=max(3.5, time.time() - at + 2))
    w.wait_for(lambda: focused_on(s, "[data-testid=list-empty]"), "the focus on the list's empty state", 5)
    w.check("This folder is empty." in js(s, FOCUSED_NAME), f"the empty state focused: {js(s, FOCUSED_NAME)!r}")
    shot(s, "focus-empty-scan")
    back_in_page(s, "the empty scan's state")
    w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")

    # With files: the list, its first row marked.
    tab_until(s, labelled(f"Open the scan of {fixture}"), "the Recent Scans row of the fixture")
    at = press(s, "Enter")
    w.wait_for(lambda: js(s, f"return !!document.querySelector('{EXPLORER}')"), "the result", 60)
    sample_focus(s, "the scan that lists files", EXPLORER, at)
    w.check(js(s, "return document.activeElement?.getAttribute('role')") == "listbox", "the focus on the list")
    w.check(js(s, "return document.querySelector('[role=option]').className.includes('ring')"),
            "the first row marked")

    # A file removed after the scan: the failure stays in its dialog, and so does the focus.
    select_row(s, "vanish.bin")
    os.remove(os.path.join(fixture, "vanish.bin"))
    at = delete_selected_by_keys(s)
    dialog = "[role=dialog][aria-label='Move to Trash?']"
    sample_focus(s, "Move to Trash of a file that has gone", EXPLORER, at)
    w.wait_for(lambda: "Delete failed" in (text_of(s, dialog) or ""), "the failure in the dialog")
    w.check(js(s, "return !!document.activeElement?.closest(arguments[0])", dialog), "the focus in the dialog")
    shot(s, "focus-delete-failed", both=True)
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, dialog) is None, "Escape to close the dialog")

    # The last item of a folder: the focus on "This folder is empty.", and the next Tab stays in the page.
    select_row(s, "lonely")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[aria-current=location]") == "lonely", "lonely opened")
    select_row(s, "only.bin")
    at = delete_selected_by_keys(s)
    sample_focus(s, "the last item of a folder deleted", EXPLORER, at)
    w.wait_for(lambda: focused_on(s, "[data-testid=list-empty]"), "the focus on the emptied list's empty state", 5)
    shot(s, "focus-emptied-folder", both=True)
    back_in_page(s, "the emptied folder's state")
    w.click_element(s, "//button[@aria-label='Back to drives']", "Back to drives")


def check_deep_clean(s, trash_files, stuck):
    """The Software Caches switch kept in view as its section grows above it,
    Empty Trash failing and then emptying many thousand files, and Clean
    Selected: the focus stays in the dialog while it works, on the page while
    the clean runs."""
    w.click_element(s, "//nav//button[@aria-label='Deep Clean']", "the Deep Clean entry")
    clean = ("return [...document.querySelectorAll('[data-testid=clean-bar] button')]"
             ".find(b => b.textContent.includes('Clean Selected') && !b.disabled"
             " && b.getAttribute('aria-disabled') !== 'true') ?? null")
    w.wait_for(lambda: js(s, clean), "the lists", 60)
    rows = "return document.querySelectorAll('[data-testid=category-label]').length"
    before = js(s, rows)
    tab_until(s, labelled("Software Caches"), "the Software Caches switch")
    at = press(s, " ")
    sample_focus(s, "the Software Caches switch", DEEP_CLEAN, at)
    w.wait_for(lambda: js(s, rows) > before, "the software caches listed above the switch", 30)
    w.check(js(s, labelled("Software Caches")), f"the focus still on the switch: {js(s, FOCUSED_NAME)!r}")
    w.wait_for(lambda: w.drawn(s, js(s, "return document.activeElement")), "the switch kept in view", 5)
    shot(s, "focus-software-caches", both=True)

    # Empty Trash: an item that cannot be removed, among many files.
    dialog = "[role=dialog][aria-label='Empty Trash?']"
    tab_until(s, "return document.activeElement?.textContent.trim() === 'Empty Trash →'", "Empty Trash →")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, dialog), "the Empty Trash dialog")
    tab_until(s, f"return document.activeElement?.closest(\"{dialog}\")"
                 " && document.activeElement.textContent.trim() === 'Empty Trash'", "the dialog's Empty Trash", 5)
    at = press(s, "Enter")
    failed = f"return !!document.querySelector(\"{dialog} [role=alert]\")"
    sample_focus(s, "Empty Trash that fails", DEEP_CLEAN, at, done=lambda: js(s, failed), limit=WORK_S)
    w.check(js(s, "return !!document.activeElement?.closest(arguments[0])", dialog), "the focus in the dialog")
    shot(s, "focus-empty-trash-failed", both=True)
    w.press_keys(s, "Escape")
    w.wait_for(lambda: text_of(s, dialog) is None, "Escape to close the dialog")

    # Now it can be emptied: many thousand files, sampled all through.
    subprocess.run(["chattr", "-i", stuck], check=True)
    fill_trash(trash_files, "many")
    w.click_element(s, "//section[@aria-label='Trash Bin']//button[@aria-label='Rescan']", "the Trash's Rescan")
    w.wait_for(lambda: js(s, "return document.querySelector('section[aria-label=\"Trash Bin\"]')"
                             ".getAttribute('aria-busy')") == "false", "the Trash counted")
    tab_until(s, "return document.activeElement?.textContent.trim() === 'Empty Trash →'", "Empty Trash →")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, dialog), "the Empty Trash dialog")
    tab_until(s, f"return document.activeElement?.closest(\"{dialog}\")"
                 " && document.activeElement.textContent.trim() === 'Empty Trash'", "the dialog's Empty Trash", 5)
    at = press(s, "Enter")
    sample_focus(s, "Empty Trash of many files", DEEP_CLEAN, at, every=0.1,
                 done=lambda: text_of(s, dialog) is None, limit=WORK_S)
    w.check(not os.listdir(trash_files), f"the Trash emptied: {os.listdir(trash_files)[:5]}")

    # Clean Selected: the focus on the page while it cleans, then on its result.
    tab_until(s, "return document.activeElement?.textContent.includes('Clean Selected')", "Clean Selected")
    at = press(s, "Enter")
    sample_focus(s, "Clean Selected", DEEP_CLEAN, at)
    w.wait_for(lambda: focused_on(s, "[data-testid=clean-banner] button[aria-label=Close]"),
               "the focus on the result's Close", 30)
    shot(s, "focus-clean-result")


def check_projects(s):
    """Project Cleanup: a clean by keys, then its result hiding itself while
    its Close has the focus: the focus stays in the page, never on Cancel."""
    w.click_element(s, "//nav//button[@aria-label='Developer']", "the Developer entry")
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=project-list] [role=checkbox]').length")
               >= 2, "the projects", 60)
    tab_until(s, "return document.activeElement?.getAttribute('aria-label')?.startsWith('Select app-')", "a project")
    w.press_keys(s, " ")
    tab_until(s, "return document.activeElement?.textContent.includes('Clean Selected')", "Clean Selected")
    at = press(s, "Enter")
    sample_focus(s, "Project Cleanup's Clean Selected", MAIN, at, until=2.0)
    close = "[data-testid=clean-result] button[aria-label=Close]"
    w.wait_for(lambda: js(s, f"return !!document.querySelector('{close}')"), "the result", 30)
    tab_until(s, f"return document.activeElement === document.querySelector('{close}')", "the result's Close", 40)
    shot(s, "focus-project-result")
    w.wait_for(lambda: text_of(s, "[data-testid=clean-result]") is None, "the result to hide itself", 10)
    hidden = time.time()
    sample_focus(s, "the result hidden under the focus", MAIN, hidden, start=0.1, until=2.0)
    name = js(s, FOCUSED_NAME)
    w.check(name != "Cancel", "not on the bar's Cancel")


def check_app_cleaner(s):
    """App Cleaner's Rescan keeps the focus; the uninstall's confirm step
    keeps it inside the dialog while it works."""
    w.click_element(s, "//nav//button[@aria-label='App Cleaner']", "the App Cleaner entry")
    w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=app-row]').length") >= 1,
               "the fixture apps", 60)
    tab_until(s, labelled("Rescan"), "Rescan")
    at = press(s, "Enter")
    sample_focus(s, "App Cleaner's Rescan", APP_CLEANER, at)
    w.check(js(s, labelled("Rescan")) or js(s, "return !!document.activeElement?.closest('[data-testid=app-row]')"),
            f"on Rescan or the list: {js(s, FOCUSED_NAME)!r}")

    tab_until(s, labelled("Select Photon"), "Select Photon")
    w.press_keys(s, " ")
    tab_until(s, "return document.activeElement?.closest('footer')"
                 " && document.activeElement.textContent.includes('Uninstall')", "Uninstall")
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Review Uninstall']"), "the review step")
    tab_until(s, "return document.activeElement?.textContent.trim() === 'Continue'", "Continue", 10)
    w.press_keys(s, "Enter")
    w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Confirm Uninstall']"), "the confirm step")
    w.wait_for(lambda: js(s, "return document.activeElement?.textContent.trim()") == "Uninstall",
               "the focus on the confirm step's Uninstall")
    shot(s, "focus-confirm-uninstall")
    at = press(s, "Enter")
    sample_focus(s, "the uninstall's confirm step", APP_CLEANER, at)
    w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Uninstall Complete']"), "the result step", 30)
    w.check(js(s, "return document.activeElement?.textContent.trim()") == "Done", "the focus on Done")
    at = press(s, "Enter")
    sample_focus(s, "the uninstall done", APP_CLEANER, at)


def fill_trash(trash_files, name, count=MANY):
    """A folder of `count` files in the Trash, with its info."""
    os.makedirs(os.path.join(trash_files, name))
    for i in range(count):
        with open(os.path.join(trash_files, name, f"f{i}"), "wb") as f:
            f.write(b"x")
    info = os.path.join(os.path.dirname(trash_files), "info")
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, f"{name}.trashinfo"), "w") as f:
        f.write(f"[Trash Info]\nPath={os.path.dirname(trash_files)}/{name}\nDeletionDate=2025-01-05T15:07:00\n")


def fixtures(home):
    h = home.home
    fixture = os.path.join(h, "Fixture")
    write(os.path.join(fixture, "big.bin"), 2_000_000)
    write(os.path.join(fixture, "vanish.bin"), 300_000)
    write(os.path.join(fixture, "lonely", "only.bin"), 200_000)
    empties = os.path.join(h, "Empties")
    os.makedirs(empties)
    for i in range(2_000):
        with open(os.path.join(empties, f"e{i}.txt"), "wb"):
            pass
    # Junk, and software caches in three groups that the switch lists above itself.
    for rel in (".cache/fixture-app/blob.bin", "Library/Logs/app.log", ".m2/repository/a.jar",
                ".cocoapods/repos/b", "Library/Developer/Xcode/DerivedData/c",
                "Library/Containers/com.docker.docker/d"):
        write(os.path.join(h, rel), 50_000)
    trash_files = os.path.join(h, ".local/share/Trash", "files")
    fill_trash(trash_files, "stuck", 1)
    fill_trash(trash_files, "many")
    for i in range(3):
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
    return fixture, empties, trash_files


def case_focus_changes(home):
    others = volume_trash_folders()
    if others:
        print(f"skipped: the program would count and empty the trash folders {others}")
        sys.exit(77)
    fixture, empties, trash_files = fixtures(home)
    # Root removes what it likes: an immutable file is what the Trash cannot lose.
    stuck = os.path.join(trash_files, "stuck", "f0")
    subprocess.run(["chattr", "+i", stuck], check=True)
    s = None
    try:
        s = w.Session(home)
        entry = {"id": "00000000-0000-4000-8000-000000000001", "path": fixture,
                 "date": "2025-01-05T15:07:00.000Z", "size": 0, "duration_ms": 0, "status": "completed"}
        w.reload_with_state(s, {"scanHistory": [entry, dict(entry, id="00000000-0000-4000-8000-000000000002",
                                                              path=empties)],
                                "developerMode": True})
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=recent-row]').length") == 2,
                   "the recent scans")
        window_size(s, 800, 600)
        shot(s, "focus-dashboard")
        check_explorer(s, home, fixture, empties)
        check_deep_clean(s, trash_files, stuck)
        check_projects(s)
        check_app_cleaner(s)
    finally:
        subprocess.run(["chattr", "-i", stuck], check=False, stderr=subprocess.DEVNULL)
        if s:
            s.close()


w.CASES["focus_changes"] = case_focus_changes

if __name__ == "__main__":
    sys.exit(w.main())
