"""What the benchmark scripts share: running a program, the folders they work
in (from the environment) and the floor probe of BENCH_TOOLS.

env: BENCH_TOOLS (default ../shared/bench from the project root), WORK (default /tmp/brenvik-bench),
     BUILD (default build/default)
"""

import os
import re
import statistics
import subprocess
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(argv, **kw):
    return subprocess.run(argv, check=True, text=True, capture_output=True, **kw).stdout


def places():
    """(tools, work, build) from the environment; the work folder is made."""
    tools = os.environ.get("BENCH_TOOLS", os.path.join(REPO, "..", "shared", "bench"))
    work = os.environ.get("WORK", "/tmp/brenvik-bench")
    build = os.environ.get("BUILD", os.path.join(REPO, "build", "default"))
    os.makedirs(work, exist_ok=True)
    return tools, work, build


def build_probe(tools, work):
    """The floor probe, compiled into the work folder."""
    probe = os.path.join(work, "probe")
    run(["cc", "-O2", "-pthread", "-o", probe, os.path.join(tools, "probe.c")])
    return probe


def build_gen(tools, work):
    """The tree generator, compiled into the work folder."""
    gen = os.path.join(work, "gen")
    run(["cc", "-O2", "-pthread", "-o", gen, os.path.join(tools, "gen.c"), "-lm"])
    return gen


def probe_ms(probe, root, threads):
    """Wall time of one probe pass in ms, and the probe's report."""
    out = run([probe, "-t", str(threads), "-m", "statx", root])
    return float(re.search(r"wall=([0-9.]+) s", out).group(1)) * 1000, out


def second_run_ms(out):
    # The second run in the process: the first one also starts the pool.
    return float(re.findall(r"run 2: ([0-9.]+) ms", out)[0])


def wall_ms(argv):
    """Milliseconds of one run of argv, start to end."""
    t0 = time.perf_counter()
    run(argv)
    return (time.perf_counter() - t0) * 1000


def print_medians(ours_name, ours, peer_name, peer, note):
    """One line: the medians of both series and their ratio, ours over the peer's."""
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(f"{ours_name} {mo:.0f} ms | {peer_name} {mp:.0f} ms   ratio {mo / mp:.2f}x ({note})")
