#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real binary, driven through
WebKitWebDriver, inside an X server started by xvfb-run.

Usage: window_test.py BINARY OUTDIR CASE

Each case gets its own home folder. The program runs with the automation
variable set; a fake xdg-open in BRENVIK_TEST_PROGRAM_DIR records what the program asks the
desktop to open, so nothing real is launched.
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BINARY, OUTDIR, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
IDENT = "app.brenvik.desktop"
LINE = r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(fn, what, timeout=20.0, quiet=False):
    """The first true value of fn(); on timeout a failure, or None when quiet."""
    end = time.time() + timeout
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.1)
    if quiet:
        return None
    raise Failure("timed out waiting for " + what)


class Home:
    """A fresh home folder with a fake xdg-open where the program looks first."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brenvik-window-")
        self.home = os.path.join(self.root, "home")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "opened.txt")
        os.makedirs(self.home)
        os.makedirs(self.bin)
        fake = os.path.join(self.bin, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$BRENVIK_TEST_OPENED"\n')
        os.chmod(fake, 0o755)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, BRENVIK_AUTOMATION="1", BRENVIK_TEST_OPENED=self.opened,
                   # Helper programs are looked up in the system's folders,
                   # and in test builds first in this one.
                   BRENVIK_TEST_PROGRAM_DIR=self.bin,
                   # No session bus: revealing falls back to opening the folder.
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.root, "no-bus"))
        env.update(extra)
        return env

    def log_file(self):
        return os.path.join(self.home, ".local/state", IDENT, "logs", "Brenvik.log")

    def log_text(self):
        try:
            with open(self.log_file(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def opened_lines(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Drivers started and not yet ended: main() ends what a failed case left.
LIVE = []

# Seconds a WebDriver request may take; starting a session is the longest.
REQUEST_TIMEOUT = 60


class Session:
    """One WebDriver session: the driver starts the program, which hands it
    its own window."""

    def __init__(self, home, env=None):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                       env=env or home.env(), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        self.sid = None
        LIVE.append(self)
        try:
            wait_for(self._ready, "the WebDriver server")
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": BINARY, "args": []}}}}
            reply = self.request("POST", "/session", caps)
            self.sid = reply["sessionId"]
            wait_for(lambda: self.script("return document.readyState") == "complete",
                     "the page to load")
        except BaseException:
            self.close()
            raise

    def _ready(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=2) as r:
                return json.loads(r.read())["value"].get("ready")
        except (OSError, ValueError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=REQUEST_TIMEOUT) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise Failure(f"WebDriver {method} {path}: {e.read().decode(errors='replace')}")

    def script(self, source, *args):
        return self.request("POST", f"/session/{self.sid}/execute/sync",
                            {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge: ("ok", value) or ("err", text)."""
        return tuple(self.request("POST", f"/session/{self.sid}/execute/async", {
            "script": "const done = arguments[2];"
                      "window.__BRENVIK__.invoke(arguments[0], arguments[1])"
                      ".then(v => done(['ok', v]), e => done(['err', e]));",
            "args": [cmd, args if args is not None else {}]}))

    def close(self, home=None):
        try:
            if self.sid:
                self.request("DELETE", f"/session/{self.sid}")
                # Closing the window ends the program; let it finish on its own.
                if home:
                    wait_for(lambda: program_pid(home) is None, "the program to end", 15)
        finally:
            if self in LIVE:
                LIVE.remove(self)
            # The driver, and the program it started, form one process group.
            try:
                os.killpg(self.driver.pid, signal.SIGTERM)
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
            except ProcessLookupError:
                pass


# ---- acting as a person does: WebDriver input goes to the point where the
# control is drawn, so a covered or clipped control fails the action.

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
KEYS = {"Alt": "\ue00a", "ArrowUp": "\ue013", "ArrowDown": "\ue015", "Escape": "\ue00c",
        "Enter": "\ue007", "Tab": "\ue004", "Shift": "\ue008", "Home": "\ue011", "End": "\ue010",
        "PageUp": "\ue00e", "PageDown": "\ue00f"}


def find_element(s, value, using="xpath"):
    """The element found by `value` (an XPath, or what `using` names), or None."""
    try:
        el = s.request("POST", f"/session/{s.sid}/element", {"using": using, "value": value})
    except Failure:
        return None
    return el.get(ELEMENT) if isinstance(el, dict) else None


def click_element(s, value, what, clicks=1, using="xpath"):
    """Waits for the element, then clicks (or double-clicks) it where it is drawn."""
    eid = wait_for(lambda: find_element(s, value, using), what)
    if clicks == 1:
        s.request("POST", f"/session/{s.sid}/element/{eid}/click", {})
        return
    press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    # The pause first: clicks at one spot within the double-click time would
    # count on from the previous ones.
    s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pause", "duration": 800},
                    {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: eid}, "x": 0, "y": 0}]
        + press * clicks}]})


def click_script(s, what, source, *args):
    """Clicks the element `source` returns where it is drawn; a covered control fails."""
    el = wait_for(lambda: s.script(source, *args), what)
    if not isinstance(el, dict) or ELEMENT not in el:
        raise Failure(f"{what}: not an element: {el}")
    s.request("POST", f"/session/{s.sid}/element/{el[ELEMENT]}/click", {})


def js(s, source, *args):
    return s.script(source, *args)


def reload_with_state(s, state):
    """Stores `state` as the page's persisted settings, then reloads the page
    through WebDriver, which waits for the new page (a reload from the script
    could unload the page before the script's answer came back)."""
    js(s, "localStorage.setItem('tessaly-storage', JSON.stringify({state: arguments[0], version: 0}));"
          "return true", state)
    s.request("POST", f"/session/{s.sid}/refresh", {})


def text_of(s, css):
    return s.script("return document.querySelector(arguments[0])?.textContent ?? null", css)


def shot(s, name, pause=1.5):
    """The web view's own picture of the page and, after a pause, the X screen's."""
    os.makedirs(OUTDIR, exist_ok=True)
    # Without a GPU the web view paints without OpenGL, and then it answers a
    # screenshot only after its next paint: keep an empty speck of the page
    # repainting until the picture is taken.
    s.script("""
      const speck = document.createElement('div');
      speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      document.body.appendChild(speck);
      let n = 0;
      window.__repaintSpeck = speck;
      const tick = () => {
        if (!speck.isConnected) return;
        speck.style.opacity = n++ % 2 ? '0.01' : '0.02';
        requestAnimationFrame(tick);
      };
      tick();
      return 1""")
    try:
        png = s.request("GET", f"/session/{s.sid}/screenshot")
    finally:
        s.script("window.__repaintSpeck?.remove(); return 1")
    with open(os.path.join(OUTDIR, name + "-view.png"), "wb") as f:
        f.write(base64.b64decode(png))
    if pause:
        time.sleep(pause)
        screenshot(name)


DRAWN = """
  const e = typeof arguments[0] === 'string' ? document.querySelector(arguments[0]) : arguments[0];
  if (!e) return false;
  const r = e.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (!r.width || !r.height || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
  const hit = document.elementFromPoint(x, y);
  return !!hit && e.contains(hit);"""


def drawn(s, target):
    """Whether the element (a CSS selector or a WebDriver element) is what is
    drawn at its own centre: in the window, and covered by nothing."""
    return s.script(DRAWN, target)


def boxes_inside(s, inner_css, outer_css):
    """[(text, inside)] for every `inner_css` element: whether its box lies in
    the first `outer_css` element's box and in the window."""
    return s.script("""
      const outer = document.querySelector(arguments[1])?.getBoundingClientRect();
      if (!outer) return null;
      return [...document.querySelectorAll(arguments[0])].map(b => {
        const r = b.getBoundingClientRect();
        return [b.textContent.trim(), r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5
                && r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5
                && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight];
      });""", inner_css, outer_css)


def write_file(path, size):
    """A file of `size` random bytes (so no file system can compress it)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def press_keys(s, *names):
    """Presses the keys together (the first ones held), as on a keyboard."""
    codes = [KEYS.get(n, n) for n in names]
    s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "key", "id": "keyboard",
        "actions": [{"type": "keyDown", "value": c} for c in codes]
        + [{"type": "keyUp", "value": c} for c in reversed(codes)]}]})
    s.request("DELETE", f"/session/{s.sid}/actions")


def xwininfo(name):
    r = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def window_in_view(name="Brenvik"):
    """The window's xwininfo text once it is mapped and lies on the screen (the
    program maps it off the screen while its page paints), else None."""
    info = xwininfo(name)
    at = re.search(r"Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+)", info)
    return info if "IsViewable" in info and at and min(int(at[1]), int(at[2])) >= 0 else None


def window_brightness(png, info):
    """Mean brightness (0-255) of the window's area (from xwininfo) of a screenshot."""
    x, y, width, height = (re.search(rf"{k}:\s+(-?\d+)", info)[1] for k in
                           ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    out = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "-colorspace", "Gray",
                          "-resize", "1x1!", "-format", "%[fx:int(255*mean)]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


def screenshot(name):
    os.makedirs(OUTDIR, exist_ok=True)
    path = os.path.join(OUTDIR, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


# ---- cases ----

def case_window_appears(home):
    s = Session(home)
    try:
        info = wait_for(window_in_view, "the window to be shown")
        check("Width: 1200" in info and "Height: 800" in info, "window size is 1200x800:\n" + info)
        # With no window manager to place it, the program centres it (the
        # screen is 1600x1000).
        check("Absolute upper-left X:  200" in info and "Absolute upper-left Y:  100" in info,
              "window centred on the screen:\n" + info)
        hints = subprocess.run(["xprop", "-name", "Brenvik", "WM_NORMAL_HINTS"],
                               capture_output=True, text=True).stdout
        check("minimum size: 800 by 600" in hints, "minimum size 800x600:\n" + hints)
        check(s.script("return document.title") == "Brenvik", "page title")
        check(s.request("GET", f"/session/{s.sid}/url").startswith("brenvik://localhost/"),
              "page served from brenvik://localhost")
        # The window's own answer agrees.
        check(s.invoke("plugin:window|is_visible") == ("ok", True), "window reports visible")
        # The page paints its dark background into the window (not the
        # toolkit's light default behind an empty web view).
        s.request("POST", f"/session/{s.sid}/execute/async", {"script":
                  "const done = arguments[0]; document.fonts.ready.then(() =>"
                  " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));",
                  "args": []})
        wait_for(lambda: window_brightness(screenshot("window"), info) < 80, "the page to paint", 10)
        # confirm() answers later, through a promise; the dialog stays up
        # until the session closes the window.
        check(s.script("window.__answer = confirm('Move the folder to the Trash?');"
                       "return window.__answer instanceof Promise"), "confirm returns a promise")
        time.sleep(1.0)
        screenshot("confirm-dialog")
    finally:
        s.close()


def case_command_round_trip(home):
    s = Session(home)
    try:
        check(s.invoke("plugin:app|version") == ("ok", "0.5.0"), "app version")
        # Program commands go through the C++ dispatcher: unknown names, an
        # argument error of a background task, and of an immediate command.
        cases = [
            ("no_such_command", {}, ("err", "Command no_such_command not found")),
            ("List_drives", {}, ("err", "Command List_drives not found")),
            ("list_drives ", {}, ("err", "Command list_drives  not found")),
            ("clean_items", {"permanent": False},
             ("err", "invalid args `paths` for command `clean_items`: "
                     "command clean_items missing required key paths")),
            ("uninstall_apps", {"appPaths": "x", "dataPaths": []}, None),
        ]
        for cmd, args, want in cases:
            got = s.invoke(cmd, args)
            if want is None:
                check(got[0] == "err" and got[1].startswith("invalid args `appPaths` for command "
                                                            "`uninstall_apps`: "),
                      f"{cmd}: type error, got {got}")
            else:
                check(got == want, f"{cmd} {args}: want {want}, got {got}")
        home_dir = s.invoke("plugin:path|home_dir")
        check(home_dir == ("ok", home.home), f"home folder, got {home_dir}")
        # Outside the grants: the process cannot be ended from the page.
        got = s.invoke("plugin:process|exit", {"code": 0})
        check(got[0] == "err" and "not allowed" in got[1], f"process exit refused, got {got}")
        got = s.invoke("plugin:nothing|here")
        check(got == ("err", "plugin nothing not found"), f"unknown plug-in, got {got}")
        # A message without the page's secret is refused even from our page.
        forged = s.request("POST", f"/session/{s.sid}/execute/async", {
            "script": "const done = arguments[0];"
                      "window.webkit.messageHandlers.brenvik.postMessage("
                      "JSON.stringify({token: 'guess', cmd: 'plugin:app|version', args: {}}))"
                      ".then(r => done(r), e => done(String(e)));", "args": []})
        check(isinstance(forged, dict) and forged.get("ok") is False, f"forged call refused: {forged}")
        # Events: the page listens, the shell delivers.
        got = s.request("POST", f"/session/{s.sid}/execute/async", {
            "script": "const done = arguments[0];"
                      "window.__BRENVIK__.listen('ping', e => done(e.payload)).then(() =>"
                      " window.__BRENVIK__.invoke('plugin:event|emit',"
                      " {event: 'ping', payload: {n: 7}}));", "args": []})
        check(got == {"n": 7}, f"event round trip, got {got}")
        # The opener: https goes to the desktop, file: never.
        check(s.invoke("plugin:opener|open_url", {"url": "https://example.org/a?b=1"}) ==
              ("ok", None), "open https")
        got = s.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        check(got[0] == "err", f"file: refused, got {got}")
        wait_for(lambda: "https://example.org/a?b=1" in home.opened_lines(), "xdg-open of https")
        check(not any("passwd" in l for l in home.opened_lines()), "file: never opened")
        # Revealing without a file manager on D-Bus opens the item's folder.
        item = os.path.join(home.home, "Report.txt")
        open(item, "w").close()
        check(s.invoke("plugin:opener|reveal_item_in_dir", {"path": item}) == ("ok", None),
              "reveal")
        wait_for(lambda: home.home in home.opened_lines(), "the folder opened by reveal")
        got = s.invoke("plugin:opener|reveal_item_in_dir", {"path": item + ".missing"})
        check(got[0] == "err", f"reveal of a missing item, got {got}")
        # A name that is not UTF-8 is revealed by its path text, never by the
        # lossy text another file could carry.
        with open(os.fsencode(home.home) + b"/odd\xff", "w"):
            pass
        check(s.invoke("plugin:opener|reveal_item_in_dir", {"path": home.home + "/odd\ufffdFF"})
              == ("ok", None), "reveal by path text")
        got = s.invoke("plugin:opener|reveal_item_in_dir", {"path": home.home + "/odd\ufffd"})
        check(got[0] == "err", f"the lossy text names no item, got {got}")
    finally:
        s.close()


def case_scan_round_trip(home):
    tree = os.path.join(home.home, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    for rel, size in [("a.bin", 40_000), ("sub/b.bin", 120_000)]:
        with open(os.path.join(tree, rel), "wb") as f:
            f.write(os.urandom(size))
    s = Session(home)
    try:
        got = s.request("POST", f"/session/{s.sid}/execute/async", {"script": """
          const [path, done] = [arguments[0], arguments[1]];
          const progress = [];
          window.__BRENVIK__.listen('scan-progress', e => progress.push(e.payload)).then(() =>
            window.__BRENVIK__.invoke('scan_directory',
                                      {path, excludePaths: [], scannerEngine: 'parallel'}))
            .then(r => done({ok: r, progress}), e => done({err: String(e)}));
        """, "args": [tree]})
        check("ok" in got, f"scan replied: {got}")
        root = got["ok"]["tree"]
        check(root["path"] == tree and root["is_dir"] is True, f"root node: {root}")
        names = sorted(c["name"] for c in root["children"])
        check(names == ["a.bin", "sub"], f"children: {names}")
        check(root["size"] >= 160_000, f"root size counts both files: {root['size']}")
        for p in got["progress"]:
            check(set(p) == {"files_found", "dirs_found", "total_size", "elapsed_ms"},
                  f"progress payload: {p}")
        check(s.invoke("is_scan_cached", {"path": tree}) == ("ok", True), "result cached")
        got = s.invoke("scan_directory", {"path": tree, "maxDepth": "deep"})
        check(got[0] == "err" and got[1].startswith("invalid args `maxDepth` for command "
                                                    "`scan_directory`: "), f"bad depth: {got}")
    finally:
        s.close(home)


def case_navigation_refused(home):
    s = Session(home)
    try:
        start = s.request("GET", f"/session/{s.sid}/url")
        for target in ["https://example.org/away", "file:///etc/hostname", "data:text/html,x"]:
            s.script("location.href = arguments[0]", target)
            time.sleep(0.7)
            check(s.request("GET", f"/session/{s.sid}/url") == start,
                  f"navigation to {target} refused")
        # A link with target _blank to https leaves through the opener; the
        # same link to a file: URL does nothing.
        s.script("""
          for (const [id, href] of [['web', 'https://example.org/blank'],
                                    ['file', 'file:///etc/hostname']]) {
            const a = document.createElement('a');
            a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
            document.body.prepend(a);
          }""")
        for id_ in ["web", "file"]:
            el = s.request("POST", f"/session/{s.sid}/element",
                           {"using": "css selector", "value": "#" + id_})
            eid = next(iter(el.values()))
            s.request("POST", f"/session/{s.sid}/element/{eid}/click", {})
        wait_for(lambda: "https://example.org/blank" in home.opened_lines(), "link opened")
        time.sleep(0.5)
        lines = home.opened_lines()
        check("https://example.org/away" in lines, f"refused https navigation handed over: {lines}")
        check(not any(l.startswith("file:") or l.startswith("data:") for l in lines),
              f"file: and data: never handed over: {lines}")
        check(s.request("GET", f"/session/{s.sid}/url") == start, "still on our page")
        check(len(s.request("GET", f"/session/{s.sid}/window/handles")) == 1, "no new window")
    finally:
        s.close()


def case_policy_blocks_inline_script(home):
    s = Session(home)
    try:
        got = s.request("POST", f"/session/{s.sid}/execute/async", {"script": """
          const done = arguments[0];
          const violations = [];
          document.addEventListener('securitypolicyviolation',
                                    e => violations.push(e.violatedDirective));
          const el = document.createElement('script');
          el.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(el);
          let evalRan = false;
          try { eval('1'); evalRan = true; } catch (_) {}
          setTimeout(() => done({ran: window.__inlineRan === true, evalRan, violations}), 300);
        """, "args": []})
        check(got["ran"] is False, f"inline script blocked: {got}")
        check(got["evalRan"] is False, f"eval blocked: {got}")
        check(any(v.startswith("script-src") for v in got["violations"]),
              f"violation reported: {got}")
        csp = s.request("POST", f"/session/{s.sid}/execute/async", {"script": """
          const done = arguments[0];
          fetch('./index.html').then(r => done(r.headers.get('content-security-policy')));
        """, "args": []})
        for part in ["script-src 'self'", "frame-ancestors 'none'", "object-src 'none'",
                     "default-src 'self'"]:
            check(csp and part in csp, f"policy has {part}: {csp}")
        # The page's own module script and stylesheet were admitted.
        check(s.script("return !!document.querySelector('script[type=module]')"), "module script")
        check(s.script("return document.styleSheets.length > 0 && "
                       "document.styleSheets[0].cssRules.length > 0"), "stylesheet applied")
    finally:
        s.close()


def case_folder_picker(home):
    s = Session(home)
    try:
        wait_for(window_in_view, "the window to be shown")
        s.script("window.__picked = 'pending';"
                 "window.__BRENVIK__.invoke('plugin:dialog|open',"
                 " {directory: true, multiple: false, title: 'Choose a folder to scan'})"
                 ".then(v => window.__picked = v, e => window.__picked = 'error: ' + e)")
        wait_for(lambda: "IsViewable" in xwininfo("Choose a folder to scan"), "the folder picker")
        screenshot("folder-picker")
        check(s.script("return window.__picked") == "pending", "the call waits for the user")
        # Escape leaves the location field, then cancels: the answer is null.
        for _ in range(2):
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            time.sleep(0.5)
        wait_for(lambda: s.script("return window.__picked") is None, "the cancelled answer", 10)
        # Opened again, it starts in the home folder; choosing a folder there
        # by name answers its absolute path.
        os.makedirs(os.path.join(home.home, "Projects"))
        s.script("window.__picked = 'pending';"
                 "window.__BRENVIK__.invoke('plugin:dialog|open',"
                 " {directory: true, multiple: false, title: 'Choose a folder to scan'})"
                 ".then(v => window.__picked = v, e => window.__picked = 'error: ' + e)")
        wait_for(lambda: "IsViewable" in xwininfo("Choose a folder to scan"), "the folder picker")
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "30", "Projects"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        got = wait_for(lambda: (lambda v: v if v != "pending" else None)(
            s.script("return window.__picked")), "the chosen folder", 10)
        check(got == os.path.join(home.home, "Projects"), f"chosen folder, got {got!r}")
    finally:
        s.close(home)


def geometry(info):
    """(x, y, width, height) of an xwininfo text."""
    return tuple(int(re.search(rf"{k}:\s+(-?\d+)", info)[1]) for k in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=True).stdout
    w, h = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out).groups()
    return int(w), int(h)


def case_small_screen(home):
    """A screen lower than the window's 800 px, with no window manager: the
    window takes the screen's height, keeps its width, and is centred; the
    folder picker opens inside the screen."""
    sw, sh = screen_size()
    check(sh < 800 and sw > 1200, f"this case needs a wide, low screen: {sw}x{sh}")
    s = Session(home)
    try:
        info = wait_for(window_in_view, "the window to be shown")
        x, y, w, h = geometry(info)
        check((w, h) == (1200, sh), f"window size {w}x{h}, want 1200x{sh}")
        check((x, y) == ((sw - 1200) // 2, 0), f"window at {x},{y}, want centred")
        # The page's controls at the window's foot are drawn on the screen.
        wait_for(lambda: js(s, "const b = [...document.querySelectorAll('button')]"
                               ".find(e => e.textContent.includes('Scan Folder'));"
                               "if (!b) return false; const r = b.getBoundingClientRect();"
                               "return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)"
                               "?.closest('button') === b"), "Scan Folder drawn in the window")
        check(js(s, "return document.querySelector('[data-testid=status-bar]').getBoundingClientRect().bottom")
              <= h, "the status bar inside the window")
        s.script("window.__BRENVIK__.invoke('plugin:dialog|open',"
                 " {directory: true, multiple: false, title: 'Choose a folder to scan'})")
        wait_for(lambda: "IsViewable" in xwininfo("Choose a folder to scan"), "the folder picker")
        # The picker is placed once it has its size.
        time.sleep(1.0)
        px, py, pw, ph = geometry(xwininfo("Choose a folder to scan"))
        screenshot("folder-picker-small-screen")
        check(px >= 0 and py >= 0 and px + pw <= sw and py + ph <= sh,
              f"the picker {pw}x{ph} at {px},{py} lies inside the {sw}x{sh} screen")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    finally:
        s.close(home)


def case_local_storage_survives_restart(home):
    s = Session(home)
    try:
        s.script("localStorage.setItem('brenvik-test', JSON.stringify({state: {n: 42}, version: 0}))")
    finally:
        s.close(home)
    s = Session(home)
    try:
        got = s.script("return localStorage.getItem('brenvik-test')")
        check(got == '{"state":{"n":42},"version":0}', f"stored value after restart: {got!r}")
    finally:
        s.close()


def case_log_file(home):
    s = Session(home)
    try:
        check(s.invoke("plugin:log|log", {"level": 3, "message": "hello from the page",
                                          "location": "test"}) == ("ok", None), "page log")
        s.invoke("plugin:log|log", {"level": 2, "message": "debug is dropped"})
        check(s.invoke("plugin:log|log", {"level": "warn", "message": "named level"}) ==
              ("ok", None), "level by name")
        got = s.invoke("plugin:log|log", {"level": 9, "message": "no such level"})
        check(got[0] == "err", f"unknown level refused: {got}")
        # The page hears the backend's records.
        got = s.request("POST", f"/session/{s.sid}/execute/async", {"script": """
          const done = arguments[0];
          window.__BRENVIK__.listen('log://log', e => done(e.payload)).then(() =>
            window.__BRENVIK__.invoke('plugin:log|log', {level: 4, message: 'to the page'}));
        """, "args": []})
        check(got["level"] == 4 and got["message"].endswith("[webview][WARN] to the page"),
              f"log event: {got}")
    finally:
        s.close()
    text = home.log_text()
    lines = text.splitlines()
    check(re.fullmatch(LINE + r"\[brenvik_lib\]\[INFO\] Brenvik v0\.5\.0 starting", lines[0]),
          f"start line first: {lines[:3]}")
    check(any(re.fullmatch(LINE + r"\[webview:test\]\[INFO\] hello from the page", l)
              for l in lines), f"page record: {lines}")
    check("debug is dropped" not in text and "no such level" not in text, "no debug records")
    check(any(l.endswith("[webview][WARN] named level") for l in lines), f"named level: {lines}")
    check(os.path.isdir(os.path.join(home.home, ".local/share", IDENT)), "data folder created")
    # A log left at the size limit is begun anew at the next start.
    with open(home.log_file(), "w") as f:
        f.write("x" * 5_000_000)
    s = Session(home)
    s.close()
    text = home.log_text()
    check(text.startswith("[") and "xxxx" not in text and "Brenvik v0.5.0 starting" in text,
          "full log file begun anew")


def case_xdg_folders(home):
    state = os.path.join(home.root, "state")
    data = os.path.join(home.root, "data")
    s = Session(home, home.env(XDG_STATE_HOME=state, XDG_DATA_HOME=data))
    s.close()
    check(os.path.isfile(os.path.join(state, IDENT, "logs", "Brenvik.log")), "log under XDG_STATE_HOME")
    check(os.path.isdir(os.path.join(data, IDENT)), "data folder under XDG_DATA_HOME")


def run_plain(env, timeout=30):
    return subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=timeout)


def case_startup_failures(home):
    # No home folder: the log plug-in cannot find its folder, the application
    # is not built, the set-up hook never runs.
    env = home.env(HOME="")
    env.pop("BRENVIK_AUTOMATION")
    r = run_plain(env)
    check(r.returncode == 101, f"exit code 101 without a home folder, got {r.returncode}: {r.stderr}")
    check("log" in r.stderr and "Failed to setup app" not in r.stderr, r.stderr)
    # The data folder cannot be made: the set-up hook's error stops start-up.
    blocker = os.path.join(home.root, "file")
    open(blocker, "w").close()
    env = home.env(XDG_DATA_HOME=blocker)
    env.pop("BRENVIK_AUTOMATION")
    r = run_plain(env)
    check(r.returncode == 1, f"exit code 1, got {r.returncode}")
    check(re.search(r"^Failed to setup app: Could not create the data folder .*: Not a directory "
                    r"\(os error 20\)$", r.stderr, re.M), f"setup error line: {r.stderr!r}")
    check("Brenvik v0.5.0 starting" in r.stdout, "start line logged before the failure")


def case_restart(home):
    s = Session(home)
    # The page goes away with the process image, so nothing waits for the reply.
    s.script("setTimeout(() => window.__BRENVIK__.invoke('plugin:process|restart'), 300);"
             "return true")
    # The program starts again in place (same process id), without the driver.
    wait_for(lambda: home.log_text().count("Brenvik v0.5.0 starting") == 2, "the second start")
    pid = program_pid(home)
    try:
        s.sid = None
        s.close()
    finally:
        if pid:
            os.kill(pid, signal.SIGTERM)


def program_pid(home):
    """The running program of this home folder (matched by binary and HOME)."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{p}/exe") != os.path.realpath(BINARY):
                continue
            with open(f"/proc/{p}/environ", "rb") as f:
                if b"HOME=" + home.home.encode() + b"\0" in f.read():
                    return int(p)
        except OSError:
            continue
    return None


def processes_with(name, value):
    """Live processes whose environment sets `name` to `value`."""
    mark = b"\0" + os.fsencode(f"{name}={value}") + b"\0"
    pids = []
    for p in os.listdir("/proc"):
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                if mark in b"\0" + f.read():
                    pids.append(int(p))
        except (OSError, ValueError):
            continue
    return pids


def started_by(home):
    """Live processes started with this home's environment: drivers, programs
    and their helpers."""
    return processes_with("BRENVIK_TEST_OPENED", home.opened)


def end_started(home):
    """Ends the drivers a failed case left open, then whatever still runs with
    this home's environment (a program that left the driver's group)."""
    for s in list(LIVE):
        try:
            s.close()
        except Exception:
            pass
    for pid in started_by(home):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_for(lambda: not started_by(home), "the test's processes to end", 10, quiet=True)


def stop_on_signal(signum, _frame):
    # A stopped test still ends what it started: unwind through the finally blocks.
    raise SystemExit(128 + signum)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    fn = CASES.get(CASE)
    if not fn:
        print("unknown case; cases: " + " ".join(CASES))
        return 2
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop_on_signal)
    home = Home()
    try:
        fn(home)
    except Failure as e:
        print(f"FAIL {CASE}: {e}")
        print("--- log file ---\n" + home.log_text()[-4000:])
        return 1
    finally:
        end_started(home)
        home.cleanup()
    print(f"ok {CASE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
