#!/usr/bin/env python3
"""What the web view costs to draw a scan overlay, from the bare minimum up.

Runs inside xvfb-run. Each case starts the program through WebKitWebDriver,
sets a drawing up in its page and reads the CPU time of the web view's
processes from /proc (as scan_overhead.py does) over SECONDS, with the number
of canvas frames drawn meanwhile. The cases:

  idle      the dashboard, nothing moving
  canvas    a full-window canvas with the particle field at 30 frames a
            second over a plain page (the dashboard hidden)
  blur      the same over a small static page under a 12 px blur and the
            80 % layer: the least a blurred overlay can draw
  dashboard the same over the real dashboard under the blur
  image     `card` over a picture of the page drawn once instead of the
            blurred page (what a cached blurred snapshot would cost)
  card      `dashboard` plus a centred card whose three figures change each
            frame, as the overlay's counters do
  picture   `card` over the shell's blurred picture of the page (webview
            backdrop) in an image, the page itself hidden: the overlay's way
  picture_in_canvas  the same with the picture drawn by the field's own
            opaque canvas each frame instead of an image under it
  card_late `card`, the figures changed a task after the canvas's frame
  figures   `card` without the canvas: only the figures change
  figures_sharp  `figures` without the blur
  scan      the real scan overlay during a scan of SCAN_ROOT (default /),
            measured from a second after its start while it lasts (SCAN_CSS:
            a style sheet added to the page first, to take parts away)
  scan_floor  `card` over the dashboard during the same scan, the real
            overlay hidden

  xvfb-run -a -s "-screen 0 1600x1000x24" bench/window/overlay_floor.py \\
      BRENVIK [seconds] [rounds] [case ...]

FPS sets the frame rate of the drawn field (not of the real overlay).
"""
import os
import statistics
import sys
import time

BINARY = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
CASES = sys.argv[4:] or ["idle", "canvas", "blur", "dashboard", "card"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.argv = [sys.argv[0], BINARY, "/tmp", "overlay_floor"]
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window"))
sys.path.insert(0, HERE)
import window_test as w  # noqa: E402
import screens_journey as journey  # noqa: E402
from web_view_cpu import web_view_cpu_seconds  # noqa: E402

# The particle field's drawing (60 dots, links under 120 px), at FPS frames a
# second (default 30), counting the frames it draws.
FPS = float(os.environ.get("FPS", "30"))
FIELD = """
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:101';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const W = canvas.width = innerWidth, H = canvas.height = innerHeight;
  const ps = Array.from({length: 60}, () => ({x: Math.random() * W, y: Math.random() * H,
    vx: Math.random() * 0.8 - 0.4, vy: Math.random() * 0.8 - 0.4,
    r: 1 + Math.random() * 2, a: 0.2 + Math.random() * 0.5}));
  window.__frames = 0;
  let last = performance.now();
  const tick = (now) => {
    if (Math.floor(now / (1000 / FPS)) > Math.floor(last / (1000 / FPS))) {
      const steps = (now - last) / (1000 / 60);
      last = now;
      window.__frames++;
      ctx.clearRect(0, 0, W, H);
      for (const p of ps) {
        p.x = (p.x + p.vx * steps + W) % W;
        p.y = (p.y + p.vy * steps + H) % H;
      }
      ctx.lineWidth = 0.5;
      for (let i = 0; i < ps.length; i++) for (let j = i + 1; j < ps.length; j++) {
        const d = Math.hypot(ps[i].x - ps[j].x, ps[i].y - ps[j].y);
        if (d >= 120) continue;
        ctx.strokeStyle = `rgba(19, 127, 236, ${(1 - d / 120) * 0.25})`;
        ctx.beginPath(); ctx.moveTo(ps[i].x, ps[i].y); ctx.lineTo(ps[j].x, ps[j].y); ctx.stroke();
      }
      for (const p of ps) {
        ctx.fillStyle = `rgba(19, 127, 236, ${p.a})`;
        ctx.beginPath(); ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2); ctx.fill();
      }
      window.__tick?.();
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
""".replace("FPS", str(FPS))

LAYER = """
  const layer = document.createElement('div');
  layer.style.cssText = 'position:fixed;inset:0;z-index:100;background:rgb(16 25 34 / 0.8)';
  document.body.appendChild(layer);
"""

STATIC_PAGE = """
  document.getElementById('root').style.display = 'none';
  const page = document.createElement('div');
  page.style.cssText = 'position:fixed;inset:0;filter:blur(12px);background:#101922;color:#fff;'
    + 'font:16px sans-serif;padding:40px';
  page.innerHTML = '<h1>Dashboard</h1>' + '<div style="display:flex;gap:16px">'
    + '<div style="width:300px;height:140px;background:#1c2632;border-radius:12px"></div>'.repeat(3)
    + '</div><p>Recent Scans</p>'
    + '<div style="height:200px;background:#1c2632;border-radius:12px"></div>';
  document.body.appendChild(page);
"""

CARD = """
  const card = document.createElement('div');
  card.style.cssText = 'position:fixed;z-index:102;left:50%;top:50%;width:320px;'
    + 'transform:translate(-50%,-50%);background:#1c2632f2;border-radius:16px;padding:24px;'
    + 'color:#fff;font:20px monospace;text-align:center';
  card.innerHTML = '<div>Scanning...</div><span id=f1>0</span> <span id=f2>0</span>'
    + '<div id=f3>0 B</div>';
  document.body.appendChild(card);
  let n = 0;
  window.__tick = () => {
    n += 1234;
    f1.textContent = n.toLocaleString();
    f2.textContent = (n >> 3).toLocaleString();
    f3.textContent = (n / 1000).toFixed(1) + ' MB';
  };
"""

# A picture of the blurred page drawn once (what a cached snapshot would be):
# an opaque full-window image under the 80 % layer, no filter.
STATIC_IMAGE = """
  document.getElementById('root').style.display = 'none';
  const still = document.createElement('canvas');
  still.style.cssText = 'position:fixed;inset:0;width:100%;height:100%';
  still.width = innerWidth; still.height = innerHeight;
  const g = still.getContext('2d');
  const grad = g.createLinearGradient(0, 0, innerWidth, innerHeight);
  grad.addColorStop(0, '#101922'); grad.addColorStop(1, '#1c2632');
  g.fillStyle = grad; g.fillRect(0, 0, innerWidth, innerHeight);
  document.body.appendChild(still);
"""

# The shell's picture of the page, taken before the case is set up (the
# setup script runs once it has been decoded into window.__picture).
PICTURE = """
  document.getElementById('root').style.visibility = 'hidden';
  const still = window.__picture;
  still.style.cssText = 'position:fixed;inset:0;width:100%;height:100%';
  document.body.appendChild(still);
"""
PICTURE_IN_CANVAS = """
  document.getElementById('root').style.visibility = 'hidden';
  const still = window.__picture;
"""

SCAN = """
  const style = document.createElement('style');
  style.textContent = arguments[0];
  document.head.appendChild(style);
  document.querySelector('[data-testid=recent-row]').click();"""

SETUPS = {
    "idle": "window.__frames = 0;",
    "canvas": "document.getElementById('root').style.display = 'none';" + FIELD,
    "blur": STATIC_PAGE + LAYER + FIELD,
    "image": STATIC_IMAGE + LAYER + FIELD + CARD,
    "dashboard": "document.getElementById('root').style.filter = 'blur(12px)';" + LAYER + FIELD,
    "picture": PICTURE + FIELD + CARD,
    "picture_in_canvas": PICTURE_IN_CANVAS + FIELD.replace(
        "ctx.clearRect(0, 0, W, H);", "ctx.drawImage(still, 0, 0, W, H);").replace(
        "getContext('2d')", "getContext('2d', {alpha: false})") + CARD,
    "card": "document.getElementById('root').style.filter = 'blur(12px)';" + LAYER + FIELD + CARD,
    # The figures change a task after the canvas's frame, as a state update
    # rendered by React does.
    "card_late": "document.getElementById('root').style.filter = 'blur(12px)';" + LAYER + FIELD + CARD
    + "const late = window.__tick; const ch = new MessageChannel(); ch.port1.onmessage = late;"
    + "window.__tick = () => ch.port2.postMessage(0);",
    # Only the figures change, at 30 frames a second, over the blurred page
    # and without the blur.
    "figures": "document.getElementById('root').style.filter = 'blur(12px)';" + LAYER + FIELD
    + "canvas.style.display = 'none';" + CARD,
    "figures_sharp": LAYER + FIELD + "canvas.style.display = 'none';" + CARD,
    # The overlay's field clears its canvas once per frame it draws.
    "scan": """
      window.__frames = 0;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...a) {
        window.__frames++;
        return clear.apply(this, a);
      };""" + SCAN,
    # The same scan with the real overlay hidden and `card` drawn instead.
    "scan_floor": "document.getElementById('root').style.filter = 'blur(12px)';" + LAYER + FIELD + CARD
    + SCAN.replace("arguments[0]", "'[data-testid=scan-overlay]{display:none}' + arguments[0]"),
}


def measure(case):
    home = w.Home()
    s = w.Session(home)
    try:
        w.wait_for(lambda: s.script("return !!document.querySelector('main, #root > *')"),
                   "the dashboard")
        if case.startswith("scan"):
            journey.seed_history(s, [os.environ.get("SCAN_ROOT", "/")])
        time.sleep(1.0)
        if case.startswith("picture"):
            s.request("POST", f"/session/{s.sid}/execute/async", {"script": """
              window.__BRENVIK__.invoke('plugin:webview|backdrop', {sigma: 12, tint: '#1e1e1e', alpha: 0.8})
                .then((url) => { window.__picture = new Image(); window.__picture.src = url;
                                 return window.__picture.decode(); })
                .then(() => arguments[0](1))""", "args": []})
        s.script(SETUPS[case] + "return 1", os.environ.get("SCAN_CSS", ""))
        time.sleep(1.0)  # past the first paint
        f0 = s.script("return window.__frames")
        cpu0, t0 = web_view_cpu_seconds(), time.monotonic()
        if case.startswith("scan"):
            # Up to SECONDS, or while the scan lasts.
            shown = "return document.querySelector('[data-testid=scan-overlay]') ? window.__frames : null"
            cpu1, t1, frames = cpu0, t0, f0
            while time.monotonic() - t0 < SECONDS:
                time.sleep(0.1)
                now = web_view_cpu_seconds(), time.monotonic(), s.script(shown)
                if now[2] is None:
                    break
                cpu1, t1, frames = now
            w.check(t1 - t0 > 0.5, "the scan lasted half a second past its start")
            frames -= f0
        else:
            time.sleep(SECONDS)
            cpu1, t1 = web_view_cpu_seconds(), time.monotonic()
            frames = s.script("return window.__frames") - f0
        return (cpu1 - cpu0) / (t1 - t0), frames / (t1 - t0)
    finally:
        s.close(home)
        home.cleanup()


def main():
    results = {c: [] for c in CASES}
    for _ in range(ROUNDS):
        for c in CASES:
            results[c].append(measure(c))
    for c in CASES:
        cores = statistics.median(r[0] for r in results[c])
        fps = statistics.median(r[1] for r in results[c])
        per_frame = f"{1000 * cores / fps:.1f} ms CPU/frame" if fps else "-"
        print(f"{c:10s} {cores:.2f} cores, {fps:.1f} frames/s, {per_frame} "
              f"(cores {[round(r[0], 2) for r in results[c]]})")


main()
