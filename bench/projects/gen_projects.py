#!/usr/bin/env python3
"""Lays out a generated home folder of software projects for the project
artefact benchmark: 300 projects of the kinds the artefact rules know (Node,
Rust, Python, Gradle, Maven, .NET, Swift, Elixir) under the usual project
folders, each within the search depth of its root, with about 1,000,000 files
inside their artefacts and a handful of their own. The same seed gives the
same tree.

usage: gen_projects.py HOME [--seed N] [--files N] [--jobs N]
"""

import argparse
import multiprocessing
import os
import random
import sys

# kind: (projects, share of the artefact files)
KINDS = {
    "node": (100, 0.50),
    "rust": (40, 0.16),
    "python": (40, 0.12),
    "gradle": (30, 0.06),
    "maven": (20, 0.03),
    "dotnet": (30, 0.045),
    "swift": (20, 0.04),
    "elixir": (20, 0.045),
}
ROOTS = ["Developer", "Projects", "Code", "repos", "workspace", "src", "Sites", "Desktop",
         "playground", "dev", "work", "coding", "github", "git"]

# The project's own files, and its artefacts with their share of its files.
LAYOUT = {
    "node": (["package.json", "tsconfig.json", "src/index.ts", "README.md"],
             [("node_modules", 0.85, "packages"), (".next", 0.10, "flat"), ("dist", 0.05, "flat")]),
    "rust": (["Cargo.toml", "Cargo.lock", "src/main.rs"], [("target", 1.0, "rust")]),
    "python": (["pyproject.toml", "app/__init__.py", "app/main.py"],
               [(".venv", 0.85, "packages"), ("app/__pycache__", 0.05, "flat"),
                (".pytest_cache", 0.03, "flat"), (".mypy_cache", 0.07, "flat")]),
    "gradle": (["build.gradle.kts", "settings.gradle.kts", "src/main/kotlin/App.kt"],
               [("build", 0.8, "flat-deep"), (".gradle", 0.2, "flat-deep")]),
    "maven": (["pom.xml", "src/main/java/App.java"], [("build", 1.0, "flat-deep")]),
    "dotnet": (["App.csproj", "Program.cs"], [("bin", 0.4, "flat-deep"), ("obj", 0.6, "flat-deep")]),
    "swift": (["Package.swift", "Sources/App/main.swift"], [(".build", 1.0, "flat-deep")]),
    "elixir": (["mix.exs", "lib/app.ex"], [("_build", 0.5, "flat-deep"), ("deps", 0.5, "packages")]),
}


def plan(seed, total_files):
    """One (path, kind, files) per project, deterministic."""
    rng = random.Random(seed)
    projects = []
    for kind, (count, share) in KINDS.items():
        per = total_files * share / count
        for i in range(count):
            root = ROOTS[rng.randrange(len(ROOTS))]
            # Projects lie one to three folders below their root, so their
            # artefacts are at depth 2 to 4: within the search depth.
            depth = rng.choice([1, 1, 2, 3])
            parts = [root] + [f"group-{rng.randrange(6)}" for _ in range(depth - 1)] + [f"{kind}-{i:03d}"]
            files = max(10, int(per * rng.uniform(0.5, 1.5)))
            projects.append(("/".join(parts), kind, files, rng.randrange(1 << 30)))
    return projects


def write(path, size):
    with open(path, "wb") as f:
        if size:
            f.write(b"x" * size)


def size_of(rng):
    # Most files in dependency and build folders are empty or small.
    r = rng.random()
    if r < 0.6:
        return 0
    if r < 0.9995:
        return rng.randrange(1, 12_000)
    return rng.randrange(100_000, 2_000_000)


def fill(folder, files, style, rng):
    os.makedirs(folder, exist_ok=True)
    if style == "packages":
        # Dependency folders: packages with a few sub-folders, some with a
        # nested dependency folder of their own.
        made = 0
        p = 0
        while made < files:
            pkg = os.path.join(folder, f"pkg-{p:04d}")
            n = min(files - made, rng.randrange(5, 60))
            subs = [pkg, os.path.join(pkg, "lib"), os.path.join(pkg, "lib", "util")]
            if rng.random() < 0.1:
                subs.append(os.path.join(pkg, os.path.basename(folder), "inner"))
            for s in subs:
                os.makedirs(s, exist_ok=True)
            for k in range(n):
                write(os.path.join(subs[k % len(subs)], f"f{k}.js"), size_of(rng))
            made += n
            p += 1
    elif style == "rust":
        for sub in ("debug/deps", "debug/build", "debug/incremental/app-1", "release/deps"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        subs = ["debug/deps", "debug/build", "debug/incremental/app-1", "release/deps"]
        for k in range(files):
            write(os.path.join(folder, subs[k % 4], f"o{k}.rlib"), size_of(rng))
    else:
        # flat: one folder; flat-deep: folders of 200 files a few levels down.
        for k in range(files):
            if style == "flat":
                d = folder
            else:
                d = os.path.join(folder, f"d{k // 1000}", f"e{(k // 200) % 5}")
                if k % 200 == 0:
                    os.makedirs(d, exist_ok=True)
            write(os.path.join(d, f"c{k}.bin"), size_of(rng))


def make_project(args):
    home, rel, kind, files, seed = args
    rng = random.Random(seed)
    base = os.path.join(home, rel)
    own, artefacts = LAYOUT[kind]
    for f in own:
        p = os.path.join(base, f)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        write(p, rng.randrange(100, 4000))
    for name, share, style in artefacts:
        fill(os.path.join(base, name), max(1, int(files * share)), style, rng)
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("home")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--files", type=int, default=1_000_000)
    ap.add_argument("--jobs", type=int, default=8)
    a = ap.parse_args()
    if os.path.exists(a.home) and os.listdir(a.home):
        sys.exit(f"{a.home} exists and is not empty")
    os.makedirs(a.home, exist_ok=True)
    work = [(a.home, rel, kind, files, seed) for rel, kind, files, seed in plan(a.seed, a.files)]
    with multiprocessing.Pool(a.jobs) as pool:
        total = sum(pool.imap_unordered(make_project, work, chunksize=4))
    print(f"{len(work)} projects, about {total} artefact files under {a.home}")


if __name__ == "__main__":
    main()
