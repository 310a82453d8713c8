#!/usr/bin/env python3
"""The window harness ends what it started however a case ends: a failed
check, an unexpected error, a session that never came up, or the test being
stopped. Each way runs in a child harness marked by a variable of its own;
afterwards no process carrying the mark may remain.

Usage: harness_test.py BINARY OUTDIR            (the test)
       harness_test.py BINARY OUTDIR --child WAY  (one way, run by the test)
"""
import os
import signal
import subprocess
import sys
import time
import uuid

MARK = "BRENVIK_HARNESS_MARK"
WAYS = ["failed_check", "error", "no_session", "stopped"]


def harness(binary, outdir, case):
    sys.argv = [sys.argv[0], binary, outdir, case]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import window_test
    return window_test


def child(binary, outdir, way):
    w = harness(binary, outdir, "harness_" + way)
    started = os.environ["BRENVIK_HARNESS_STARTED"]

    def case(home):
        if way == "no_session":
            # The driver comes up, the program it is given never answers it;
            # the session request gives up soon instead of waiting a minute.
            w.BINARY = "/bin/true"
            w.REQUEST_TIMEOUT = 5
        s = w.Session(home)
        with open(started, "w") as f:
            f.write(str(w.program_pid(home)))
        if way == "failed_check":
            w.check(False, "a check that fails with the window open")
        elif way == "error":
            raise RuntimeError("an error the case did not expect")
        elif way == "stopped":
            time.sleep(120)

    if way == "no_session":
        # Record the driver itself: the failing start never returns a session.
        real_popen = w.subprocess.Popen

        def popen(args, **kw):
            p = real_popen(args, **kw)
            if args[0] == "WebKitWebDriver":
                with open(started, "w") as f:
                    f.write(str(p.pid))
            return p
        w.subprocess.Popen = popen
    w.CASES[w.CASE] = case
    return w.main()


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def test(binary, outdir):
    w = harness(binary, outdir, "harness")

    def marked(mark):
        return w.processes_with(MARK, mark)

    failures = []
    os.makedirs(outdir, exist_ok=True)
    for way in WAYS:
        mark = uuid.uuid4().hex
        started = os.path.join(outdir, f"harness-{way}.pid")
        if os.path.exists(started):
            os.remove(started)
        env = dict(os.environ, **{MARK: mark, "BRENVIK_HARNESS_STARTED": started})
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), binary, outdir,
                                 "--child", way], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if way == "stopped":
            end = time.time() + 60
            while not os.path.exists(started) and time.time() < end and proc.poll() is None:
                time.sleep(0.2)
            proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=120)
        if proc.returncode == 0:
            failures.append(f"{way}: the case passed, it should have failed:\n{out}")
        if not os.path.exists(started):
            failures.append(f"{way}: nothing was started, so nothing is shown:\n{out}")
        # What the harness ended may take a moment to go.
        end = time.time() + 10
        while marked(mark) and time.time() < end:
            time.sleep(0.2)
        left = marked(mark)
        if left:
            failures.append(f"{way}: left running: " +
                            ", ".join(f"{p} {process_name(p)}" for p in left))
            for p in left:
                os.kill(p, signal.SIGKILL)
        print(f"{way}: exit {proc.returncode}, {len(left)} left")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok harness")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[3] == "--child":
        sys.exit(child(sys.argv[1], sys.argv[2], sys.argv[4]))
    sys.exit(test(sys.argv[1], sys.argv[2]))
