#!/usr/bin/env bash
# Scanner benchmark: both engines beside the floor (probe.c) and the peers
# (gdu, ncdu, du) on the same trees, warm cache, one run so that the ratios
# compare. Also checks that the engines' totals agree with find counting the
# same way (allocated bytes, one device, hard links once).
#
#   bench/scanner/run.sh [ROOT ...]      (default: the generated tree and /usr)
#
# Peak memory is the resident set of a scan_bench process that runs one scan,
# beside gdu's and beside ncdu's while it holds its tree for browsing; then
# the memory after twenty scans in a row and where a result's bytes go. The engines print their counts; find's line
# states the same figures counted independently.
#
# Environment: BENCH_TOOLS  folder holding probe.c and gen.c (measuring sticks)
#              WORK         scratch folder, default /tmp/brenvik-bench
#              BUILD        build folder with scan_bench, default build/default
#              RUNS         timed runs per tool, default 5
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tools="${BENCH_TOOLS:-$repo/../shared/bench}"
work="${WORK:-/tmp/brenvik-bench}"
build="${BUILD:-$repo/build/default}"
runs="${RUNS:-5}"
threads=8
mkdir -p "$work"

cc -O2 -pthread -o "$work/probe" "$tools/probe.c"
cc -O2 -pthread -o "$work/gen" "$tools/gen.c" -lm
[ -x "$build/bench/scanner/scan_bench" ] || cmake --build "$build" --target scan_bench

roots=("$@")
if [ ${#roots[@]} -eq 0 ]; then
  if [ ! -d "$work/tree" ]; then
    "$work/gen" "$work/tree" 100000 1000000 "$threads" > "$work/gen.log"
  fi
  roots=("$work/tree" /usr)
fi

# Median of the wall times (seconds) that a command prints via /usr/bin/time.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {  # timed NAME CMD... -> prints "seconds peak_kb" per run
  local name=$1; shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time.$name" "$@" > "$work/out.$name" 2>&1
    cat "$work/time.$name"
  done > "$work/runs.$name"
  local t m
  t=$(awk '{print $1}' "$work/runs.$name" | median)
  m=$(awk '{print $2}' "$work/runs.$name" | sort -n | tail -1)
  echo "$t $m"
}

for root in "${roots[@]}"; do
  echo "== $root"
  "$work/probe" -t "$threads" -m statx "$root" > /dev/null  # warm the cache
  # Rounds interleave the probe and the engines so that load on the machine
  # hits them alike. An engine's figure is its second scan in a process (the
  # first one also starts the pool's threads), timed inside the process.
  : > "$work/probe.times"
  declare -A scan reply children peak
  for engine in parallel bulk-attrs; do : > "$work/$engine.lines"; done
  for _ in $(seq "$runs"); do
    "$work/probe" -t "$threads" -m statx "$root" \
      | sed -n 's/.*wall=\([0-9.]*\) s.*/\1/p' >> "$work/probe.times"
    for engine in parallel bulk-attrs; do
      "$build/bench/scanner/scan_bench" "$root" "$engine" 2 | grep ' run=1 ' >> "$work/$engine.lines"
    done
  done
  probe=$(median < "$work/probe.times")
  for engine in parallel bulk-attrs; do
    scan[$engine]=$(sed -n 's/.*scan_ms=\([0-9.]*\).*/\1/p' "$work/$engine.lines" | median)
    reply[$engine]=$(sed -n 's/.*reply_ms=\([0-9.]*\).*/\1/p' "$work/$engine.lines" | median)
    children[$engine]=$(sed -n 's/.*children_ms_max=\([0-9.]*\).*/\1/p' "$work/$engine.lines" | sort -n | tail -1)
    # Peak memory of one scan in a process of its own, as gdu's is.
    /usr/bin/time -f "%M" -o "$work/time.$engine" \
      "$build/bench/scanner/scan_bench" "$root" "$engine" 1 > /dev/null
    peak[$engine]=$(cat "$work/time.$engine")
  done

  read -r gdu_t gdu_m < <(timed gdu gdu -npx "$root")
  read -r ncdu_t ncdu_m < <(timed ncdu ncdu -x -o /dev/null "$root")
  read -r du_t du_m < <(timed du du -sx "$root")
  # ncdu holding its whole tree, as a person browses it: under a terminal,
  # quit with q well after its scan has ended.
  wait_s=$(awk -v t="$ncdu_t" 'BEGIN { printf "%d", t * 3 + 5 }')
  (sleep "$wait_s"; printf q) | TERM=xterm script -qc \
    "/usr/bin/time -f %M -o $work/time.ncdu-browse ncdu -x $root" /dev/null > /dev/null 2>&1
  ncdu_browse_m=$(tail -1 "$work/time.ncdu-browse")

  # Totals counted like the engines: non-folder entries other than symbolic
  # links, allocated bytes, hard links once, one device.
  find "$root" -xdev ! -type d ! -type l -printf '%y %D %i %n %b\n' 2>/dev/null | awk '
    { files++; if ($1 == "f") regular++
      if ($4 > 1) { k = $2 ":" $3; if (k in seen) next; seen[k] = 1 }
      bytes += $5 * 512 }
    END { printf "find: files=%.0f regular=%.0f bytes=%.0f\n", files, regular, bytes }' | tee "$work/find.txt"
  for engine in parallel bulk-attrs; do
    grep -o 'files_found=[0-9]* dirs_found=[0-9]* total_size=[0-9]*' "$work/$engine.lines" | head -1 \
      | sed "s/^/$engine: /"
  done

  # Twenty scans in a row in one process: resident memory after the first
  # and after the last.
  for engine in parallel bulk-attrs; do
    # Only the runs' own lines: the closing peak_rss_mb is no "after".
    "$build/bench/scanner/scan_bench" "$root" "$engine" 20 | grep -o ' run=.* rss_mb=[0-9.]*' \
      | grep -o 'rss_mb=[0-9.]*' \
      | sed -n '1p;$p' | cut -d= -f2 | paste -sd' ' \
      | awk -v e="$engine" '{ printf "%s: 20 scans in a row: %.1f MB after the first, %.1f MB after the last = %.2fx\n", e, $1, $2, $2 / $1 }'
  done
  "$build/bench/scanner/scan_bench" "$root" both 1 | grep bytes_per_entry | sed 's/^/layout: /'

  awk -v p="$probe" -v sp="${scan[parallel]}" -v sb="${scan[bulk-attrs]}" \
      -v nb="$ncdu_browse_m" \
      -v rp="${reply[parallel]}" -v rb="${reply[bulk-attrs]}" \
      -v cp="${children[parallel]}" -v cb="${children[bulk-attrs]}" \
      -v mp="${peak[parallel]}" -v mb="${peak[bulk-attrs]}" \
      -v gt="$gdu_t" -v gm="$gdu_m" -v nt="$ncdu_t" -v dt="$du_t" 'BEGIN {
    printf "probe %.3f s | gdu %.2f s (%.0f MB) | ncdu %.2f s | du %.2f s\n", p, gt, gm/1024, nt, dt
    printf "parallel:   scan %.3f s = %.2fx probe, gdu/scan %.1fx, peak %.0f MB = %.2f of gdu, reply %.1f ms = %.3f of scan, get_node_children max %.1f ms\n",
      sp/1000, sp/1000/p, gt/(sp/1000), mp/1024, mp/gm, rp, rp/sp, cp
    printf "bulk-attrs: scan %.3f s = %.2fx probe, gdu/scan %.1fx, peak %.0f MB = %.2f of gdu, reply %.1f ms = %.3f of scan, get_node_children max %.1f ms\n",
      sb/1000, sb/1000/p, gt/(sb/1000), mb/1024, mb/gm, rb, rb/sb, cb
    printf "peak memory against ncdu browsing its tree (%.0f MB): parallel %.2f, bulk-attrs %.2f\n", nb/1024, mp/nb, mb/nb
  }'
done
