#!/usr/bin/env bash
# Times a scand (or listd) walk over a tree of plain images against
# `rhash --crc32 -r .` on the same warm tree, and reports the peak resident
# memory of TrovCoCo.
#
# Usage: bench/bench_plain.sh [N] [REPETITIONS] [MODE]
#   N            images in the tree (default 10000; 1000 and 100000 work too)
#   REPETITIONS  timed runs of each tool, interleaved (default 9)
#   MODE         scand (default) or listd
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and trees.
#
# Target: scand's median time at most 0.8 x rhash's on 10,000 images, and a
# peak resident set under 8 MiB whatever N is.
set -euo pipefail

N=${1:-10000}
REPS=${2:-9}
MODE=${3:-scand}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
TREE="$BENCH_DIR/tree-$N"
PROG="$BENCH_DIR/prog"

if ! command -v rhash >/dev/null 2>&1; then
  echo "rhash missing; installing the Debian package" >&2
  apt-get install -y rhash >/dev/null || { apt-get update >/dev/null && apt-get install -y rhash >/dev/null; }
fi
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

# The release binary, in a build folder of its own (no tests).
bench_build_release
bench_install_release "$PROG/TrovCoCo"

bench_corpus "$N" "$TREE"
cd "$TREE"

# One run of a command: elapsed microseconds and peak resident kilobytes.
run_once() {
  local t0 t1 rss
  rm -f CoCoScan.txt CoCo*.txt "$PROG/TrovCoCo.db"
  t0=$(now)
  /usr/bin/time -f "%M" -o "$BENCH_DIR/rss.txt" "$@" >/dev/null 2>&1
  t1=$(now)
  rss=$(tail -n 1 "$BENCH_DIR/rss.txt")
  echo "$((t1 - t0)) $rss"
}

# Warm the page cache and both programs.
run_once "$PROG/TrovCoCo" "$MODE" >/dev/null
run_once rhash --crc32 -r . >/dev/null

: >"$BENCH_DIR/trov.times"
: >"$BENCH_DIR/rhash.times"
peak=0
for _ in $(seq "$REPS"); do
  read -r us kb < <(run_once "$PROG/TrovCoCo" "$MODE")
  echo "$us" >>"$BENCH_DIR/trov.times"
  [ "$kb" -gt "$peak" ] && peak=$kb
  read -r us _ < <(run_once rhash --crc32 -r .)
  echo "$us" >>"$BENCH_DIR/rhash.times"
done
rm -f CoCoScan.txt CoCo*.txt

# A last scand run as a check that it really walked the tree.
"$PROG/TrovCoCo" scand >/dev/null 2>&1
lines=$(wc -l <CoCoScan.txt)
rm -f CoCoScan.txt

trov_med=$(median <"$BENCH_DIR/trov.times")
rhash_med=$(median <"$BENCH_DIR/rhash.times")
files=$(find . -type f ! -name .complete | wc -l)
bytes=$(du -sb --exclude=.complete . | cut -f1)

echo "machine:        $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "tree:           $TREE ($files files, $bytes bytes; $lines listed by scand)"
echo "repetitions:    $REPS of each, interleaved, warm cache"
awk -v t="$trov_med" -v r="$rhash_med" -v p="$peak" -v m="$MODE" 'BEGIN {
  printf "%s median:   %.1f ms\n", m, t / 1000
  printf "rhash median:   %.1f ms\n", r / 1000
  printf "ratio:          %.3f (target <= 0.8)\n", t / r
  printf "%s peak RSS: %d KiB = %.2f MiB (target < 8 MiB)\n", m, p, p / 1024
}'
