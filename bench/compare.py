#!/usr/bin/env python3
"""Runs poltrane (both engines) beside gdu, ncdu and du on the same trees.

Every tool counts the same thing: allocated bytes on one file system, hard
links once. gdu, ncdu and du also count the folders' own blocks, which the
scanner does not; the script measures those once and takes them off, then
checks every total against its own walk. Timings come from hyperfine (warm,
and cold when the kernel's caches can be dropped), peak memory from
/usr/bin/time -v. The table gives each tool's figures as ratios against
poltrane's parallel engine. See README.md.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def run(argv, **kw):
    return subprocess.run(argv, check=True, text=True, capture_output=True, **kw)


def build(preset):
    run(["cmake", "--preset", preset], cwd=REPO)
    run(["cmake", "--build", "--preset", preset, "--target", "poltrane", "gen_tree"], cwd=REPO)
    return os.path.join(REPO, "build", preset)


def ensure_tree(gen, path, seed, dirs, files):
    if os.path.isdir(path) and os.listdir(path):
        return
    print(f"generating {path} (seed {seed}) ...", flush=True)
    run([gen, path, "--seed", str(seed), "--dirs", str(dirs), "--files", str(files)])


def own_walk(root):
    """Allocated bytes of everything but folders (hard links once), and of
    the folders themselves, on the root's file system."""
    dev = os.lstat(root).st_dev
    files = folders = 0
    seen = set()
    stack = [root]
    while stack:
        d = stack.pop()
        st = os.lstat(d)
        folders += st.st_blocks * 512
        try:
            entries = list(os.scandir(d))
        except OSError:
            continue
        for e in entries:
            try:
                st = e.stat(follow_symlinks=False)
            except OSError:
                continue
            if st.st_dev != dev:
                continue
            if e.is_dir(follow_symlinks=False):
                stack.append(e.path)
                continue
            if st.st_nlink > 1:
                key = (st.st_dev, st.st_ino)
                if key in seen:
                    continue
                seen.add(key)
            files += st.st_blocks * 512
    return files, folders


def ncdu_total(export_path):
    """Allocated bytes of the non-folder entries of an ncdu export."""
    with open(export_path, encoding="utf-8", errors="replace") as f:
        data = json.load(f)
    total = 0
    seen = set()

    def walk(node):
        nonlocal total
        for item in node[1:]:
            if isinstance(item, list):
                walk(item)
            elif not item.get("excluded"):
                if item.get("hlnkc"):
                    if item.get("ino") in seen:
                        continue
                    seen.add(item.get("ino"))
                total += item.get("dsize", 0)

    walk(data[3])
    return total


def peak_rss_kib(argv):
    res = subprocess.run(["/usr/bin/time", "-v"] + argv, text=True, capture_output=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", res.stderr)
    return int(m.group(1)) if m else None


def can_drop_caches():
    try:
        subprocess.run([os.path.join(HERE, "drop_caches.sh")], check=True, capture_output=True)
        return True
    except (subprocess.CalledProcessError, OSError):
        return False


def hyperfine(commands, runs, out_json, prepare=None):
    argv = ["hyperfine", "-N", "--style", "basic", "--runs", str(runs), "--export-json", out_json]
    if prepare:
        argv += ["--prepare", prepare]
    else:
        argv += ["--warmup", "1"]
    for name, cmd in commands:
        argv += ["-n", name, shlex.join(cmd)]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    with open(out_json) as f:
        return {r["command"]: r["mean"] for r in json.load(f)["results"]}


def ratio(value, base):
    if value is None or not base:
        return "-"
    return f"{value / base:.2f}x"


def compare(root, poltrane, runs, cold, work):
    print(f"\n== {root}", flush=True)
    report = os.path.join(work, "report.json")
    tools = {
        "poltrane parallel": [poltrane, "--root", root, "--engine", "parallel", "--cold-runs",
                              "1", "--warm-runs", "0", "--output", report],
        "poltrane bulk-attrs": [poltrane, "--root", root, "--engine", "bulk-attrs",
                                "--cold-runs", "1", "--warm-runs", "0", "--output", report],
        "gdu": ["gdu", "-n", "-s", "-p", "-c", "--no-prefix", "-x", root],
        "ncdu": ["ncdu", "-0", "-x", "-o", "/dev/null", root],
        "du": ["du", "-s", "-x", "-B1", root],
    }

    truth, folder_bytes = own_walk(root)
    totals = {}
    for engine in ("parallel", "bulk-attrs"):
        name = f"poltrane {engine}"
        res = subprocess.run(tools[name], text=True, capture_output=True)
        if res.returncode != 0:
            print(f"{name}: {res.stderr.strip()}")
            del tools[name]
            continue
        with open(report) as f:
            totals[name] = json.load(f)["runs"][0]["result"]["total_size"]
    totals["gdu"] = int(run(tools["gdu"]).stdout.split()[0]) - folder_bytes
    totals["du"] = int(run(tools["du"]).stdout.split()[0]) - folder_bytes
    export = os.path.join(work, "ncdu.json")
    run(["ncdu", "-0", "-x", "-o", export, root])
    totals["ncdu"] = ncdu_total(export)

    warm = hyperfine(list(tools.items()), runs, os.path.join(work, "warm.json"))
    cold_means = {}
    if cold:
        cold_means = hyperfine(list(tools.items()), max(3, runs // 2),
                               os.path.join(work, "cold.json"),
                               prepare=os.path.join(HERE, "drop_caches.sh"))
    rss = {name: peak_rss_kib(cmd) for name, cmd in tools.items()}

    base = "poltrane parallel"
    head = (f"{'tool':<20} {'warm s':>8} {'warm':>7} {'cold s':>8} {'cold':>7} "
            f"{'peak MiB':>9} {'memory':>7}  {'total bytes':>15}  agrees")
    print(head)
    print("-" * len(head))
    for name in tools:
        c = cold_means.get(name)
        m = rss.get(name)
        print(f"{name:<20} {warm[name]:>8.3f} {ratio(warm[name], warm.get(base)):>7} "
              f"{(f'{c:.3f}' if c else '-'):>8} {ratio(c, cold_means.get(base)):>7} "
              f"{(f'{m / 1024:.0f}' if m else '-'):>9} {ratio(m, rss.get(base)):>7}  "
              f"{totals[name]:>15}  {'yes' if totals[name] == truth else f'no ({totals[name] - truth:+d})'}")
    print(f"own walk: {truth} bytes in files, {folder_bytes} bytes of folders (taken off gdu, du)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tree", default="/tmp/brenvik-bench/tree",
                    help="generated tree (made when missing; default %(default)s)")
    ap.add_argument("--seed", type=int, default=1, help="generator seed (default 1)")
    ap.add_argument("--dirs", type=int, default=100000, help="folders of a new tree")
    ap.add_argument("--files", type=int, default=1000000, help="files of a new tree")
    ap.add_argument("--usr", default="/usr", help="second tree (default /usr; '' to skip)")
    ap.add_argument("--runs", type=int, default=10, help="hyperfine runs per tool (default 10)")
    ap.add_argument("--preset", default="release", help="CMake preset to build (default release)")
    ap.add_argument("--poltrane", help="use this poltrane instead of building one")
    ap.add_argument("--no-cold", action="store_true", help="skip the cold runs")
    args = ap.parse_args()

    for tool in ("hyperfine", "gdu", "ncdu", "du", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/install-deps.sh")

    build_dir = None if args.poltrane else build(args.preset)
    poltrane = args.poltrane or os.path.join(build_dir, "src", "bin", "poltrane", "poltrane")
    gen = os.path.join(build_dir or os.path.join(REPO, "build", args.preset), "bench", "tree", "gen_tree")
    os.makedirs(os.path.dirname(os.path.abspath(args.tree)), exist_ok=True)
    ensure_tree(gen, args.tree, args.seed, args.dirs, args.files)

    cold = not args.no_cold and can_drop_caches()
    cores = os.cpu_count()
    print(f"threads: poltrane {cores} (data-parallel pool, one per core), gdu {cores} "
          f"(GOMAXPROCS), ncdu 1, du 1")
    print(f"counting: allocated bytes, one file system, hard links once; "
          f"{'warm and cold' if cold else 'warm only (caches cannot be dropped here)'}")

    with tempfile.TemporaryDirectory(prefix="brenvik-bench-") as work:
        for root in [args.tree] + ([args.usr] if args.usr else []):
            compare(root, poltrane, args.runs, cold, work)


if __name__ == "__main__":
    main()
