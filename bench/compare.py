#!/usr/bin/env python3
"""Runs poltrane (both engines) beside gdu, ncdu and du on the same trees.

Every tool counts the same thing: allocated bytes of the files on one file
system, hard links once. The scanner leaves out folders' own blocks and
symbolic links; du's total is corrected by both, measured once, and gdu's and
ncdu's totals are summed from their exports. Every total is checked against
the script's own walk. Timings come from hyperfine (warm,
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
import stat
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
    """Allocated bytes on the root's file system: of the files (not folders, not
    symbolic links; hard links once), of the folders and of the links."""
    dev = os.lstat(root).st_dev
    files = folders = links = 0
    seen = set()
    stack = [root]
    while stack:
        d = stack.pop()
        folders += os.lstat(d).st_blocks * 512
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
            if stat.S_ISDIR(st.st_mode):
                stack.append(e.path)
            elif stat.S_ISLNK(st.st_mode):
                links += st.st_blocks * 512
            elif st.st_nlink < 2 or (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                files += st.st_blocks * 512
    return files, folders, links


def export_total(export_path):
    """The same count as own_walk's files, from the sizes in an ncdu-format
    export (ncdu and gdu write one). The entries are looked up only to tell
    links and repeated hard links apart."""
    with open(export_path, encoding="utf-8", errors="surrogateescape") as f:
        data = json.load(f)
    total = 0
    seen = set()

    def walk(node, path):
        nonlocal total
        for item in node[1:]:
            if isinstance(item, list):
                walk(item, os.path.join(path, item[0]["name"]))
                continue
            if item.get("excluded"):
                continue
            try:
                st = os.lstat(os.path.join(path, item["name"]))
            except OSError:
                continue
            if stat.S_ISLNK(st.st_mode):
                continue
            if st.st_nlink > 1:
                if (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
            total += item.get("dsize", 0)

    walk(data[3], data[3][0]["name"])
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

    truth, folder_bytes, link_bytes = own_walk(root)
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
    # du counts folders and links too: take them off. gdu's and ncdu's totals
    # come from their exports, entry by entry.
    totals["du"] = int(run(tools["du"]).stdout.split()[0]) - folder_bytes - link_bytes
    export = os.path.join(work, "export.json")
    run(["gdu", "-n", "-p", "-c", "-x", "-o", export, root])
    totals["gdu"] = export_total(export)
    run(["ncdu", "-0", "-x", "-o", export, root])
    totals["ncdu"] = export_total(export)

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
    print(f"own walk: {truth} bytes in files; du's total less {folder_bytes} bytes of folders "
          f"and {link_bytes} of symbolic links")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tree", default="/tmp/poltrane-bench/tree",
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
    if args.no_cold:
        timing = "warm only (--no-cold)"
    elif cold:
        timing = "warm and cold (kernel caches dropped before each cold run)"
    else:
        timing = "warm only (the kernel's caches cannot be dropped here; run as root)"
    cores = os.cpu_count()
    print(f"threads: poltrane {cores} (data-parallel pool, one per core), gdu {cores} "
          f"(GOMAXPROCS), ncdu 1, du 1")
    print(f"counting: allocated bytes of files (not folders, not symbolic links), one file "
          f"system, hard links once; {timing}")

    with tempfile.TemporaryDirectory(prefix="brenvik-bench-") as work:
        for root in [args.tree] + ([args.usr] if args.usr else []):
            compare(root, poltrane, args.runs, cold, work)


if __name__ == "__main__":
    main()
