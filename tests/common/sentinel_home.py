#!/usr/bin/env python3
"""Runs test programs with HOME pointing at a sentinel home (a Trash item, a
cache, a project with node_modules, a document, a setting) and fails unless
the sentinel is byte for byte as it was: every path, type, mode, size, time,
content and link target. Usage: sentinel_home.py PROGRAM...
"""
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

FILES = {
    ".local/share/Trash/files/keep.txt": b"trashed by the person\n",
    ".local/share/Trash/info/keep.txt.trashinfo":
        b"[Trash Info]\nPath=/nowhere/keep.txt\nDeletionDate=2026-01-02T03:04:05\n",
    ".cache/pip/http/wheel.bin": b"\x00cache\xff",
    ".npm/_cacache/index": b"npm",
    "work/app/package.json": b"{}\n",
    "work/app/node_modules/dep/index.js": b"module.exports = 1;\n",
    "Documents/report.txt": b"the person's document\n",
    ".config/brenvik-sentinel.conf": b"setting=1\n",
}


def build(home):
    for rel, data in FILES.items():
        path = os.path.join(home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.symlink("Documents/report.txt", os.path.join(home, "report-link"))


def snapshot(home):
    seen = {}
    for root, dirs, files in os.walk(home):
        for name in [""] + dirs + files:
            path = os.path.join(root, name) if name else root
            if path in seen:
                continue
            st = os.lstat(path)
            entry = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_uid)
            if os.path.islink(path):
                entry += (os.readlink(path),)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entry += (hashlib.sha256(f.read()).hexdigest(),)
            seen[path] = entry
    return seen


def run(program, env):
    try:
        r = subprocess.run([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=900)
        return program, r.returncode, r.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return program, "timeout", ""


def main():
    programs = sys.argv[1:]
    if not programs:
        sys.exit("usage: sentinel_home.py PROGRAM...")
    top = tempfile.mkdtemp(prefix="brenvik-sentinel-")
    try:
        home = os.path.join(top, "home")
        build(home)
        before = snapshot(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for program, rc, out in pool.map(lambda p: run(p, env), programs):
                print(f"{os.path.basename(program)}: exit {rc}")
                if rc != 0:
                    failed.append(program)
                    print(out[-4000:])
        after = snapshot(home)
        changed = sorted(set(before) ^ set(after) |
                         {p for p in before if p in after and before[p] != after[p]})
        for path in changed:
            print(f"changed in the sentinel home: {os.path.relpath(path, home)}")
        if changed or failed:
            sys.exit(1)
        print(f"sentinel home unchanged after {len(programs)} programs")
    finally:
        for root, dirs, _ in os.walk(top):
            for d in dirs:
                p = os.path.join(root, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o700)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
