#!/usr/bin/env python3
"""The settings in the real window: open them from the sidebar, switch the
theme, remove an exclusion, and check for updates against a local HTTPS feed
until "Update to v0.6.0" shows. Clicks go through WebDriver, which hits the
point where the control is drawn (a covered control fails the click).

Usage: settings_journey.py BINARY OUTDIR
"""
import base64
import json
import os
import subprocess
import sys
import time

sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2], "settings_journey"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_test as w  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def js(s, source, *args):
    return s.script(source, *args)


def find(s, xpath):
    """The element at `xpath`, or None."""
    try:
        el = s.request("POST", f"/session/{s.sid}/element", {"using": "xpath", "value": xpath})
    except w.Failure:
        return None
    return el.get(ELEMENT) if isinstance(el, dict) else None


def click(s, xpath, what):
    eid = w.wait_for(lambda: find(s, xpath), what)
    s.request("POST", f"/session/{s.sid}/element/{eid}/click", {})


def hover(s, xpath, what):
    eid = w.wait_for(lambda: find(s, xpath), what)
    # As a person scrolls the list to the row first.
    js(s, "arguments[0].scrollIntoView({block: 'center'}); return 1", {ELEMENT: eid})
    s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: eid}, "x": 0, "y": 0}]}]})


def button(label):
    return f"//div[@role='dialog']//button[normalize-space(.)='{label}' or @aria-label='{label}']"


def shot(s, name):
    os.makedirs(w.OUTDIR, exist_ok=True)
    png = s.request("GET", f"/session/{s.sid}/screenshot")
    with open(os.path.join(w.OUTDIR, name + ".png"), "wb") as f:
        f.write(base64.b64decode(png))


def write_feed(root, version):
    feed = {"version": version, "notes": "Faster scans", "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/brenvik",
                                           "signature": base64.b64encode(b"unused").decode()}}}
    with open(os.path.join(root, "latest.json.tmp"), "w") as f:
        json.dump(feed, f)
    os.rename(os.path.join(root, "latest.json.tmp"), os.path.join(root, "latest.json"))


def case_settings_journey(home):
    root = os.path.join(home.root, "feed")
    os.makedirs(root)
    cert, key = os.path.join(home.root, "cert.pem"), os.path.join(home.root, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    # The launch check finds nothing new; the feed moves on before the click.
    write_feed(root, "0.5.0")
    port_file = os.path.join(home.root, "port")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "update_server.py"), root, port_file,
                               cert, key])
    try:
        w.wait_for(lambda: os.path.exists(port_file), "the feed server")
        with open(port_file) as f:
            port = f.read().strip()
        env = home.env(BRENVIK_TEST_UPDATE_ENDPOINT=f"https://127.0.0.1:{port}/latest.json",
                       BRENVIK_TEST_UPDATE_CAFILE=cert)
        s = w.Session(home, env)
        try:
            journey(s, home, root)
        finally:
            s.close()
    finally:
        server.terminate()
        server.wait()


def journey(s, home, root):
    movies = os.path.join(home.home, "Movies")
    js(s, "localStorage.setItem('tessaly-storage', JSON.stringify({state: {excludedPaths: arguments[0]},"
          " version: 0})); location.reload(); return true", [movies])
    w.wait_for(lambda: js(s, "return document.readyState") == "complete"
               and find(s, "//nav//button[@aria-label='Settings']"), "the sidebar")

    click(s, "//nav//button[@aria-label='Settings']", "the Settings entry")
    w.wait_for(lambda: find(s, "//div[@role='dialog'][@aria-label='Settings']"), "the settings")
    # Silent launch check against the feed ended idle.
    w.wait_for(lambda: find(s, button("Check for Updates")), "the check button")
    shot(s, "settings-1200x800")

    click(s, button("Navy"), "the Navy theme")
    w.wait_for(lambda: js(s, "return document.documentElement.dataset.theme") == "navy", "the navy theme")
    w.check(js(s, "return JSON.parse(localStorage.getItem('tessaly-storage')).state.colorTheme") == "navy",
            "the theme is stored")

    # The remove button shows under the pointer.
    row = f"//*[@data-testid='custom-exclusions']/li[.//span[normalize-space(.)='{movies}']]"
    hover(s, row, "the excluded folder's row")
    shot(s, "settings-exclusions")
    click(s, button(f"Remove {movies}"), "the remove button")
    w.wait_for(lambda: find(s, "//*[@data-testid='custom-exclusions']/li[normalize-space(.)="
                               "'No custom exclusions added.']"), "the empty exclusion list")
    w.check(js(s, "return JSON.parse(localStorage.getItem('tessaly-storage')).state.excludedPaths")
            == [], "the exclusion is gone from the store")

    write_feed(root, "0.6.0")
    click(s, button("Check for Updates"), "the check button")
    w.wait_for(lambda: find(s, button("Update to v0.6.0")), "Update to v0.6.0", 30)
    shot(s, "settings-update-1200x800")

    # At the smallest window the dialog still fits and scrolls.
    s.request("POST", f"/session/{s.sid}/window/rect", {"width": 800, "height": 600})
    w.wait_for(lambda: js(s, "return window.innerWidth <= 800"), "the small window")
    time.sleep(0.5)
    shot(s, "settings-800x600")
    click(s, button("Done"), "Done")
    w.wait_for(lambda: not find(s, "//div[@role='dialog']"), "the settings to close")

    click(s, "//button[@title='Send Feedback']", "the Feedback entry")
    w.wait_for(lambda: find(s, "//div[@role='dialog'][@aria-label='Send Feedback']"), "the feedback dialog")
    shot(s, "feedback-800x600")
    click(s, "//div[@role='dialog']//button[normalize-space(.)='Close']", "Close")
    w.wait_for(lambda: not find(s, "//div[@role='dialog']"), "the feedback dialog to close")


w.CASES["settings_journey"] = case_settings_journey

if __name__ == "__main__":
    sys.exit(w.main())
