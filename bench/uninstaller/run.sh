#!/usr/bin/env bash
# The installed-application scan beside the floor, warm, in one run:
# scan_installed_apps over 300 fixture bundles with their Library data
# (about 300,000 files) against the probe (8 threads) run once on the
# application folder and once on the Library folder, the two times added.
#
#   bench/uninstaller/run.sh
#
# Environment: BENCH_TOOLS  folder holding probe.c, default ../shared/bench from the project root
#              WORK         scratch folder, default /tmp/brenvik-bench
#              BUILD        build folder, default build/release
#              RUNS         rounds, default 7
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tools="${BENCH_TOOLS:-$repo/../shared/bench}"
work="${WORK:-/tmp/brenvik-bench}"
build="${BUILD:-$repo/build/release}"
runs="${RUNS:-7}"
mkdir -p "$work"

cc -O2 -pthread -o "$work/probe" "$tools/probe.c"
[ -x "$build/bench/uninstaller/app_scan_bench" ] || cmake --build "$build" --target app_scan_bench
bench="$build/bench/uninstaller/app_scan_bench"

# Makes the fixture on first use and warms the caches.
setup="$("$bench" "$work" 1)"
apps="$(sed -n 's/^applications=//p' <<<"$setup")"
lib="$(sed -n 's/^library=//p' <<<"$setup")"
echo "$setup" | tail -1
files=$(find "$apps" "$lib" -type f | wc -l)
echo "fixture: $files files"

wall() { sed -n 's/.*wall=\([0-9.]*\) s.*/\1/p'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
probe_times=() scan_times=()
for _ in $(seq "$runs"); do
  a=$("$work/probe" -t 8 -m statx "$apps" | wall)
  l=$("$work/probe" -t 8 -m statx "$lib" | wall)
  probe_times+=("$(awk -v a="$a" -v l="$l" 'BEGIN {print a + l}')")
  scan_times+=("$("$bench" "$work" 1 | grep '^scan ' | wall)")
done
p=$(printf '%s\n' "${probe_times[@]}" | median)
s=$(printf '%s\n' "${scan_times[@]}" | median)
echo "median of $runs rounds: probe (apps + Library) ${p} s, scan_installed_apps ${s} s"
awk -v s="$s" -v p="$p" 'BEGIN {printf "ratio scan / probe = %.2fx (goal: within 1.5x)\n", s / p}'
