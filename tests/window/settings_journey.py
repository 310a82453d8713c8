#!/usr/bin/env python3
"""The settings in the real window: open them from the sidebar, switch the
theme, remove an exclusion, and check for updates against a local HTTPS feed
until "Update to v0.6.0" shows. Clicks go through WebDriver, which hits the
point where the control is drawn (a covered control fails the click).

A second case installs a signed update through the page: the program is a
copy of the built one, the update the same program reporting 0.6.0, signed
here in the minisign format. The page counts the bytes while the server
holds back half of them. A program file that cannot run is refused at
"Restart to Update", with the reason on the page and the program running;
after a new install the program that starts again reports the new version.

A third case offers a build that never answers when tried: closing the
window, and a restart, end that trial start with the program.

In a build without the updater's test settings (the release preset), a
fourth case shows the program reads none of them.

Usage: settings_journey.py BINARY OUTDIR [CASE [HANGING_BUILD]]
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

# A build that hangs when asked for its version (update_stub_hangs).
HANGING_BUILD = sys.argv[4] if len(sys.argv) > 4 else None
sys.argv = [sys.argv[0], sys.argv[1], sys.argv[2],
            sys.argv[3] if len(sys.argv) > 3 else "settings_journey"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_test as w  # noqa: E402

js, find, click = w.js, w.find_element, w.click_element


def shot(s, name):
    w.shot(s, name, pause=0)


def hover(s, xpath, what):
    eid = w.wait_for(lambda: find(s, xpath), what)
    # As a person scrolls the list to the row first.
    js(s, "arguments[0].scrollIntoView({block: 'center'}); return 1", {w.ELEMENT: eid})
    s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": {w.ELEMENT: eid}, "x": 0, "y": 0}]}]})


def button(label):
    return f"//div[@role='dialog']//button[normalize-space(.)='{label}' or @aria-label='{label}']"


def write_feed(feed, version, url="https://127.0.0.1/brenvik"):
    """Offers `version` at `url`; its build is never installed, but its signature is read."""
    root = feed.root
    signature = minisign_signature(feed.sk, feed.key_id, b"never fetched", version)
    feed = {"version": version, "notes": "Faster scans", "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": url,
                                           "signature": signature}}}
    with open(os.path.join(root, "latest.json.tmp"), "w") as f:
        json.dump(feed, f)
    os.rename(os.path.join(root, "latest.json.tmp"), os.path.join(root, "latest.json"))


class Feed:
    """A local HTTPS feed on 127.0.0.1 with a certificate made for it."""

    def __init__(self, home):
        self.root = os.path.join(home.root, "feed")
        os.makedirs(self.root)
        self.cert = os.path.join(home.root, "cert.pem")
        key = os.path.join(home.root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", self.cert],
                       check=True, capture_output=True)
        port_file = os.path.join(home.root, "port")
        self.server = subprocess.Popen([sys.executable, os.path.join(HERE, "update_server.py"),
                                        self.root, port_file, self.cert, key])
        self.requests = os.path.join(self.root, "requests.log")
        w.wait_for(lambda: os.path.exists(port_file), "the feed server")
        with open(port_file) as f:
            self.url = f"https://127.0.0.1:{f.read().strip()}"
        self.sk, self.pubkey, self.key_id = minisign_keys()

    def env(self, home, **extra):
        settings = dict(BRENVIK_TEST_UPDATE_ENDPOINT=self.url + "/latest.json",
                        BRENVIK_TEST_UPDATE_CAFILE=self.cert, BRENVIK_TEST_UPDATE_PUBKEY=self.pubkey)
        settings.update(extra)
        return home.env(**settings)

    def stop(self):
        self.server.terminate()
        self.server.wait()


def case_settings_journey(home):
    feed = Feed(home)
    # The launch check finds nothing new; the feed moves on before the click.
    write_feed(feed, "0.5.0")
    try:
        s = w.Session(home, feed.env(home))
        try:
            journey(s, home, feed)
        finally:
            s.close()
    finally:
        feed.stop()


def minisign_keys():
    """A fresh key: (private key, base64 of its minisign public key file, key id)."""
    sk = Ed25519PrivateKey.generate()
    pk = sk.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    key_id = os.urandom(8)
    text = ("untrusted comment: minisign public key\n"
            + base64.b64encode(b"Ed" + key_id + pk).decode() + "\n")
    return sk, base64.b64encode(text.encode()).decode(), key_id


def minisign_signature(sk, key_id, data, version):
    """Base64 of a minisign signature file (BLAKE2b-512 prehashed) of `data`,
    its trusted comment laid out as the release signing writes it."""
    comment = f"timestamp:1765929600\tfile:brenvik-{version}\tversion:{version}"
    sig = sk.sign(hashlib.blake2b(data, digest_size=64).digest())
    glob = sk.sign(sig + comment.encode())
    text = ("untrusted comment: signature from the test key\n"
            + base64.b64encode(b"ED" + key_id + sig).decode() + "\n"
            + "trusted comment: " + comment + "\n" + base64.b64encode(glob).decode() + "\n")
    return base64.b64encode(text.encode()).decode()


def replace_file(path, data):
    """Puts `data` at `path` as the updater does: beside it, then renamed over."""
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.chmod(tmp, 0o755)
    os.rename(tmp, path)


def case_update_install_restart(home):
    # The installed program: a copy of the built one, in a folder of its own.
    built = w.BINARY
    program = os.path.join(home.root, "opt", "brenvik")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(built, program)
    with open(program, "rb") as f:
        old = f.read()
    w.check(old.count(b"\x000.5.0\x00") == 1, "the version text appears once in the program")
    new = old.replace(b"\x000.5.0\x00", b"\x000.6.0\x00")

    feed = Feed(home)
    with open(os.path.join(feed.root, "brenvik-0.6.0"), "wb") as f:
        f.write(new)
    with open(os.path.join(feed.root, "latest.json"), "w") as f:
        # The server sends half the build, then waits for the test's word.
        json.dump({"version": "0.6.0", "notes": "Faster scans", "pub_date": "2026-12-01T00:00:00Z",
                   "platforms": {"linux-x86_64": {
                       "url": feed.url + "/hold/brenvik-0.6.0",
                       "signature": minisign_signature(feed.sk, feed.key_id, new, "0.6.0")}}}, f)
    w.BINARY = program
    pid = None
    try:
        s = w.Session(home, feed.env(home))
        # Found while its file is still the one it was started from.
        pid = w.program_pid(home)
        w.check(pid, "the running program")
        # The launch check found the update.
        click(s, "//nav//button[@aria-label='Settings']", "the Settings entry")
        click(s, button("Update to v0.6.0"), "Update to v0.6.0")

        # Half the bytes are in: the page counts them against the total.
        progress = "//*[@data-testid='download-progress']"
        total = len(new)
        bar = "//div[@role='dialog']//*[@role='progressbar']"
        w.wait_for(lambda: find(s, bar) and js(s, "return document.querySelector("
                   "'[role=progressbar]').getAttribute('aria-valuenow')") == str(total // 2),
                   "half of the build received", 60)
        text = js(s, "return document.querySelector('[data-testid=download-progress]').textContent")
        w.check(text.endswith(" of %.2f MB" % (total / 1e6)), f"bytes against the total: {text!r}")
        w.check(find(s, progress), "the progress text")
        shot(s, "update-downloading")
        open(os.path.join(feed.root, "release"), "w").close()

        w.wait_for(lambda: find(s, button("Restart to Update")), "Restart to Update", 60)
        w.check(js(s, "return localStorage.getItem('tessaly-dismissed-update')") is None,
                "no dismissed version")
        with open(program, "rb") as f:
            w.check(f.read() == new, "the program file is the new one")
        w.check(os.listdir(os.path.dirname(program)) == ["brenvik"], "nothing else beside it")
        w.check(os.stat(program).st_mode & 0o777 == os.stat(built).st_mode & 0o777,
                "the program keeps its mode")
        shot(s, "update-ready")

        # The installed file has since become something that cannot run:
        # the restart is refused with the reason, and the program stays.
        replace_file(program, os.urandom(4096))
        click(s, button("Restart to Update"), "Restart to Update")
        error = "//*[@data-testid='update-error']"
        w.wait_for(lambda: find(s, error), "the restart's refusal", 30)
        reason = js(s, "return document.querySelector('[data-testid=update-error]').textContent")
        w.check(reason == f"Could not restart: the program file {program} is not a program this "
                          "machine can run: it is not an ELF program. Brenvik keeps running as it is.",
                f"the reason on the page: {reason!r}")
        # Shown whole: wrapped within the panel, on more than one line.
        box = js(s, "const e = document.querySelector('[data-testid=update-error]');"
                    "const p = e.closest('[role=dialog] section').getBoundingClientRect();"
                    "const r = e.getBoundingClientRect();"
                    "return [r.left >= p.left, r.right <= p.right + 0.5, e.scrollWidth <= e.clientWidth,"
                    " r.height > 1.5 * parseFloat(getComputedStyle(e).lineHeight)]")
        w.check(box == [True, True, True, True], f"the reason wraps inside the section: {box}")
        shot(s, "update-restart-refused")
        w.check(os.path.exists(f"/proc/{pid}"), "the same program still runs")
        w.check(js(s, "return 6 * 7") == 42, "the page still answers")

        # A new check finds the update again; this install starts.
        os.remove(os.path.join(feed.root, "release"))
        click(s, button("Check for Updates"), "Check for Updates")
        click(s, button("Update to v0.6.0"), "Update to v0.6.0")
        w.wait_for(lambda: js(s, "return document.querySelector('[role=progressbar]')"
                                 "?.getAttribute('aria-valuenow')") == str(total // 2),
                   "half of the build received again", 60)
        open(os.path.join(feed.root, "release"), "w").close()
        w.wait_for(lambda: find(s, button("Restart to Update")), "Restart to Update", 60)
        try:
            click(s, button("Restart to Update"), "Restart to Update")
        except (w.Failure, OSError):
            # The window goes with the process image, often before the click
            # answers; WebDriver then reports a lost window or an unknown error.
            # Whether the click landed is told by the new version's start below.
            pass
        # The program starts again in place and says which version it is.
        w.wait_for(lambda: "Brenvik v0.6.0 starting" in home.log_text(), "the new version's start", 30)
        w.check(home.log_text().count("Brenvik v0.5.0 starting") == 1, "one start of the old version")
        s.sid = None
        s.close()
    finally:
        feed.stop()
        pid = w.program_pid(home) or pid
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def trial_gone(pid):
    """Whether a trial start's process is gone (or a zombie left to reap)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def case_update_trial_ends_with_the_program(home):
    program = os.path.join(home.root, "opt", "brenvik")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(w.BINARY, program)
    # The hanging stub reporting 0.6.0: it writes its id, and that of a second
    # process of its group, to "<its folder>.trial-pids", then waits.
    with open(HANGING_BUILD, "rb") as f:
        stub = f.read()
    mark = b"brenvik-stub-version:"
    w.check(stub.count(mark + b"0.5.0") == 1, "the stub's version text appears once")
    build = stub.replace(mark + b"0.5.0", mark + b"0.6.0")
    pids_file = os.path.join(home.root, "opt.trial-pids")

    feed = Feed(home)
    with open(os.path.join(feed.root, "brenvik-0.6.0"), "wb") as f:
        f.write(build)
    with open(os.path.join(feed.root, "latest.json"), "w") as f:
        json.dump({"version": "0.6.0", "platforms": {"linux-x86_64": {
            "url": feed.url + "/brenvik-0.6.0",
            "signature": minisign_signature(feed.sk, feed.key_id, build, "0.6.0")}}}, f)
    w.BINARY = program

    def start_trial(s):
        if os.path.exists(pids_file):
            os.remove(pids_file)
        click(s, "//nav//button[@aria-label='Settings']", "the Settings entry")
        click(s, button("Update to v0.6.0"), "Update to v0.6.0")
        w.wait_for(lambda: os.path.exists(pids_file), "the trial start", 60)
        with open(pids_file) as f:
            return [int(p) for p in f.read().split()]

    trials = []
    try:
        # Closing the window mid-trial: the program ends, and the trial with it.
        s = w.Session(home, feed.env(home))
        quit_trial = start_trial(s)
        trials += quit_trial
        s.close(home)
        w.wait_for(lambda: all(trial_gone(p) for p in quit_trial), "the trial to end with the program", 15)

        # A restart mid-trial: the trial ends before the program starts again.
        s = w.Session(home, feed.env(home))
        pid = w.program_pid(home)
        restart_trial = start_trial(s)
        trials += restart_trial
        starts = home.log_text().count("Brenvik v0.5.0 starting")
        s.script("setTimeout(() => window.__BRENVIK__.invoke('plugin:process|restart'), 300);"
                 "return true")
        w.wait_for(lambda: home.log_text().count("Brenvik v0.5.0 starting") == starts + 1,
                   "the start after the restart", 30)
        w.check(w.program_pid(home) == pid, "the program started again in place")
        w.wait_for(lambda: all(trial_gone(p) for p in restart_trial), "the trial to end at the restart", 15)
        s.sid = None
        s.close()
    finally:
        feed.stop()
        for p in trials:
            if not trial_gone(p):
                os.kill(p, signal.SIGKILL)
        pid = w.program_pid(home)
        if pid:
            os.kill(pid, signal.SIGTERM)


def case_release_ignores_update_test_settings(home):
    """The program people run reads no test setting: a key that is not a key
    would stop a test build at start (the updater cannot initialise), and a
    local feed would be asked at launch. Here neither happens."""
    feed = Feed(home)
    write_feed(feed, "0.6.0")
    try:
        s = w.Session(home, feed.env(home, BRENVIK_TEST_UPDATE_PUBKEY="bm90IGEga2V5"))
        try:
            w.wait_for(lambda: find(s, "//nav//button[@aria-label='Settings']"), "the sidebar")
            w.wait_for(lambda: "[updater] feed https://updates.brenvik.app/latest.json; test "
                               "settings are not read in this build" in home.log_text(),
                       "the updater's line in the log")
        finally:
            s.close()
        w.check(not os.path.exists(feed.requests), "no request reached the local feed")
    finally:
        feed.stop()


def journey(s, home, feed):
    movies = os.path.join(home.home, "Movies")
    w.reload_with_state(s, {"excludedPaths": [movies]})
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

    # The presets come from the program's home profile: the cache folder and
    # the Trash exist here, the macOS-only folders are not offered.
    chips = lambda: js(s, "return [...document.querySelectorAll('[role=dialog] button')]"
                          ".map(b => b.textContent).filter(t => t.startsWith('+ '))")
    w.wait_for(lambda: chips() == ["+ Caches", "+ node_modules", "+ .Trash"], "the presets")
    click(s, button("+ Caches"), "the Caches preset")
    cache = os.path.join(home.home, ".cache")
    w.wait_for(lambda: js(s, "return JSON.parse(localStorage.getItem('tessaly-storage'))"
                             ".state.excludedPaths") == [cache], "the cache folder excluded")
    w.check(chips() == ["+ node_modules", "+ .Trash"], f"the chip goes: {chips()}")

    write_feed(feed, "0.6.0")
    click(s, button("Check for Updates"), "the check button")
    w.wait_for(lambda: find(s, button("Update to v0.6.0")), "Update to v0.6.0", 30)
    shot(s, "settings-update-1200x800")

    # The feed is not signed: an address made to read as the window's own
    # words reaches the page as plain text on one line, cut short.
    write_feed(feed, "0.6.0", feed.url + "/\u202e\nUpdate installed. Restart to finish." + "a" * 600_000)
    click(s, button("Check for Updates"), "the check button")
    w.wait_for(lambda: find(s, button("Update to v0.6.0")), "Update to v0.6.0 again", 30)
    click(s, button("Update to v0.6.0"), "Update to v0.6.0")
    error = "//*[@data-testid='update-error']"
    w.wait_for(lambda: find(s, error), "the install's failure", 30)
    text = js(s, "return document.querySelector('[data-testid=update-error]').textContent")
    w.check(text.startswith(f"Could not fetch the update {feed.url}/Update installed. Restart to "
                            "finish.aaa"), f"the failure names the address: {text[:120]!r}")
    marks = [c for c in text if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f
             or 0x202a <= ord(c) <= 0x202e or 0x2066 <= ord(c) <= 0x2069]
    w.check(not marks and len(text) <= 1000 and "…" in text,
            f"{len(text)} characters shown, with {marks!r}")
    shot(s, "settings-update-hostile-address")

    # Five Control releases on the keyboard show the Debug section.
    subprocess.run(["xdotool", "key", "--delay", "120"] + ["ctrl"] * 5, check=True)
    debug = "//div[@role='dialog']//section[@aria-label='Debug']"
    w.wait_for(lambda: find(s, debug), "the Debug section")
    js(s, "arguments[0].scrollIntoView({block: 'end'}); return 1", {w.ELEMENT: find(s, debug)})
    shot(s, "settings-debug-1200x800")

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
w.CASES["update_install_restart"] = case_update_install_restart
w.CASES["update_trial_ends_with_the_program"] = case_update_trial_ends_with_the_program
w.CASES["release_ignores_update_test_settings"] = case_release_ignores_update_test_settings

if __name__ == "__main__":
    sys.exit(w.main())
