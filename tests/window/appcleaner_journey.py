#!/usr/bin/env python3
"""App Cleaner in the real window: fixture bundles laid out as on a Mac in a
fresh home folder are listed with their icons and data; one is uninstalled
with two of its three data folders, and they are found in the freedesktop
Trash while the folder left unpicked stays. Then of two bundles whose names
read alike (the byte FF against the character U+FFFD) exactly the one ticked
leaves. Controls are clicked where they are drawn, through WebDriver's element
click. Runs on the window tests' harness.

Usage: appcleaner_journey.py BINARY OUTDIR
"""
import os
import struct
import sys
import zlib

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "app_cleaner"]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402

js, shot, click, text_of = w.js, w.shot, w.click_script, w.text_of


BUTTON = ("return [...document.querySelectorAll(arguments[0] + ' button')]"
          ".find(b => b.textContent.trim().endsWith(arguments[1]) && !b.disabled && b.getAttribute('aria-disabled') !== 'true') ?? null")


def png(side, rgb):
    """A plain square PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\x00" + bytes(rgb) * side
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def plist(values):
    items = "".join(f"<key>{k}</key><string>{v}</string>" for k, v in values.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            + items + "</dict></plist>\n").encode()


def bundle(apps, name, info, size, icon=None):
    app = os.path.join(apps, name)
    write(os.path.join(app, "Contents/Info.plist"), plist(info))
    write(os.path.join(app, "Contents/MacOS", name[:-4]), os.urandom(size))
    if icon is not None:
        write(os.path.join(app, "Contents/Resources/AppIcon.icns"), icon)
    return app


def case_app_cleaner(home):
    apps = os.path.join(home.home, "Applications")
    lib = os.path.join(home.home, "Library")
    editor = bundle(apps, "Editor.app", {"CFBundleName": "Editor", "CFBundleIdentifier": "com.example.Editor",
                                         "CFBundleShortVersionString": "2.4", "CFBundleIconFile": "AppIcon"},
                    3_000_000, icns([(b"ic07", png(128, (230, 80, 40))), (b"ic09", png(512, (0, 0, 255)))]))
    viewer = bundle(apps, "Viewer.app", {"CFBundleName": "Viewer", "CFBundleIdentifier": "org.example.viewer",
                                         "CFBundleIconFile": "AppIcon"}, 1_000_000, b"not an icon family")
    # Both names read "Tool\uFFFD"; on disk one holds the byte FF (written here
    # through Python's surrogate escape), the other the three bytes of U+FFFD.
    # The page knows them by their path text.
    tool_ff = bundle(apps, "Tool\udcff.app", {"CFBundleIdentifier": "com.example.toolff",
                                               "CFBundleIconFile": "AppIcon"},
                     300_000, icns([(b"ic07", png(128, (40, 160, 60)))]))
    tool_fffd = bundle(apps, "Tool\ufffd.app", {"CFBundleIdentifier": "com.example.toolfffd",
                                                 "CFBundleIconFile": "AppIcon"},
                       200_000, icns([(b"ic07", png(128, (160, 40, 160)))]))
    text_ff = os.path.join(apps, "Tool\ufffdFF.app")
    text_fffd = os.path.join(apps, "Tool\ufffd\ufffd.app")
    caches = os.path.join(lib, "Caches/com.example.Editor")
    support = os.path.join(lib, "Application Support/Editor")
    saved = os.path.join(lib, "Saved Application State/com.example.Editor.savedState")
    write(os.path.join(caches, "blob.bin"), os.urandom(800_000))
    write(os.path.join(support, "library.db"), os.urandom(400_000))
    write(os.path.join(saved, "windows.plist"), os.urandom(40_000))

    s = w.Session(home)
    try:
        w.wait_for(lambda: text_of(s, "nav"), "the sidebar")
        click(s, "the App Cleaner entry", "return document.querySelector('nav button[aria-label=\"App Cleaner\"]')")
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=app-row]').length") == 4,
                   "the four fixture apps", 60)
        names = js(s, "return [...document.querySelectorAll('[data-testid=app-row] span.truncate')]"
                      ".map(e => e.textContent)")
        w.check(names[:2] == ["Editor", "Viewer"], f"apps {names}")
        # Editor's icon comes through the asset scheme as the 128 px PNG; Viewer's
        # cannot be read and shows the glyph.
        w.wait_for(lambda: js(s, "const i = document.querySelector(`[data-app-path='${arguments[0]}'] img`);"
                                 "return i && i.complete && i.naturalWidth === 128", editor),
                   "Editor's icon to load")
        w.wait_for(lambda: js(s, "return !!document.querySelector(`[data-app-path$='Viewer.app'] [data-testid=app-glyph]`)"),
                   "Viewer's glyph")
        w.check("4 apps" in text_of(s, "[data-testid=list-count]"), "the count")
        # Each look-alike bundle has its own row and its own icon.
        for text in (text_ff, text_fffd):
            w.wait_for(lambda: js(s, "const i = document.querySelector(`[data-app-path='${arguments[0]}'] img`);"
                                     "return i && i.complete && i.naturalWidth === 128", text),
                       f"the icon of {text!r}")

        # Pick Editor with its data, open its rows and leave the saved state out.
        click(s, "Editor's check box", "return document.querySelector(`[data-app-path='${arguments[0]}'] [role=checkbox]`)",
              editor)
        click(s, "Editor's row", "return document.querySelector(`[data-app-path='${arguments[0]}'] > div`)", editor)
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=data-row]').length") == 3,
                   "Editor's three data rows")
        click(s, "the saved state row",
              "return [...document.querySelectorAll('[data-testid=data-row]')]"
              ".find(r => r.textContent.includes('Saved Application State')) ?? null")
        w.wait_for(lambda: "(1 app)" in (text_of(s, "[data-testid=selected-size]") or ""), "the footer")
        shot(s, "appcleaner-picked")

        click(s, "Uninstall", BUTTON, "footer", "Uninstall")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Review Uninstall']"), "the review step")
        review = text_of(s, "[role=dialog]")
        w.check("Application" in review and "Caches" in review and "Application Support" in review
                and "Saved Application State" not in review, f"review {review}")
        shot(s, "appcleaner-review")
        click(s, "Continue", BUTTON, "[role=dialog]", "Continue")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Confirm Uninstall']"), "the confirm step")
        w.check("1 app, " in text_of(s, "[role=dialog]"), "confirm text")
        shot(s, "appcleaner-confirm")
        click(s, "Uninstall in the dialog", BUTTON, "[role=dialog]", "Uninstall")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Uninstall Complete']"), "the result", 60)
        result = text_of(s, "[role=dialog]")
        w.check("3 items moved to Trash" in result and "error" not in result, f"result {result}")
        shot(s, "appcleaner-result")

        trash = os.path.join(home.home, ".local/share/Trash")
        files = sorted(os.listdir(os.path.join(trash, "files")))
        w.check(files == ["Editor", "Editor.app", "com.example.Editor"], f"the Trash holds {files}")
        infos = ""
        for name in files:
            with open(os.path.join(trash, "info", name + ".trashinfo")) as f:
                infos += f.read()
        for path in (editor, caches, support):
            w.check(f"Path={path.replace(' ', '%20')}\n" in infos, f"{path} in the trash info:\n{infos}")
            w.check(not os.path.exists(path), f"{path} left its place")
        w.check(os.path.isfile(os.path.join(saved, "windows.plist")), "the unpicked folder stays")

        click(s, "Done", BUTTON, "[role=dialog]", "Done")
        w.wait_for(lambda: js(s, "return document.querySelectorAll('[data-testid=app-row]').length") == 3,
                   "the list without Editor", 60)
        shot(s, "appcleaner-1200x800")

        # Tick the bundle with the byte FF: its look-alike stays unticked.
        checked = ("return document.querySelector(`[data-app-path='${arguments[0]}'] [role=checkbox]`)"
                   "?.getAttribute('aria-checked') ?? null")
        click(s, "the FF bundle's check box",
              "return document.querySelector(`[data-app-path='${arguments[0]}'] [role=checkbox]`)", text_ff)
        w.wait_for(lambda: js(s, checked, text_ff) == "true", "the FF bundle ticked")
        w.check(js(s, checked, text_fffd) == "false", "the U+FFFD bundle stays unticked")
        w.wait_for(lambda: "(1 app)" in (text_of(s, "[data-testid=selected-size]") or ""), "the footer")
        shot(s, "appcleaner-lookalike-picked")
        click(s, "Uninstall", BUTTON, "footer", "Uninstall")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Review Uninstall']"), "the review step")
        click(s, "Continue", BUTTON, "[role=dialog]", "Continue")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Confirm Uninstall']"), "the confirm step")
        click(s, "Uninstall in the dialog", BUTTON, "[role=dialog]", "Uninstall")
        w.wait_for(lambda: text_of(s, "[role=dialog][aria-label='Uninstall Complete']"), "the result", 60)
        result = text_of(s, "[role=dialog]")
        w.check("1 item moved to Trash" in result and "error" not in result, f"result {result}")
        w.check(not os.path.lexists(tool_ff), "the FF bundle left its place")
        w.check(os.path.isdir(tool_fffd), "the U+FFFD bundle stays")
        w.check(os.path.isdir(os.path.join(trash, "files", "Tool\udcff.app")), "the FF bundle is in the Trash")
        with open(os.path.join(trash, "info", "Tool\udcff.app.trashinfo")) as f:
            info = f.read()
        w.check(f"Path={apps.replace(' ', '%20')}/Tool%FF.app\n" in info, f"the FF bundle's trash info:\n{info}")
        click(s, "Done", BUTTON, "[role=dialog]", "Done")
        w.wait_for(lambda: js(s, "return [...document.querySelectorAll('[data-testid=app-row]')]"
                                 ".map(r => r.dataset.appPath).sort()") == sorted([text_fffd, viewer]),
                   "the list with Viewer and the U+FFFD bundle", 60)

        # The smallest window the program allows.
        s.request("POST", f"/session/{s.sid}/window/rect", {"width": 800, "height": 600})
        w.wait_for(lambda: js(s, "return innerWidth") <= 800, "the window at 800x600")
        click(s, "the Viewer row", "return document.querySelector(`[data-app-path$='Viewer.app'] > div`)")
        click(s, "the sort menu", "return document.querySelector('button[aria-haspopup=listbox]')")
        shot(s, "appcleaner-800x600")
    finally:
        s.close()


w.CASES["app_cleaner"] = case_app_cleaner

if __name__ == "__main__":
    sys.exit(w.main())
