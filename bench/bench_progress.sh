#!/usr/bin/env bash
# What the progress line costs: scand over a tree of 10,000 images on a
# terminal (a pseudo-terminal that `script` opens) against the same run with
# standard error away from the terminal, where no line can be shown; all
# three run under `script`, interleaved, medians:
#   off       standard error to /dev/null: no line, no clock read per file
#   terminal  both streams on the terminal: the line may be shown, so the
#             clock is read at every file (a run this short never shows it)
#   shown     the same with TROVCOCO_PROGRESS_DELAY_MS=0: drawn from the
#             first file, redrawn four times a second, erased at the end
# Standard output, the walk's lines, reaches the terminal in all three.
# Target: terminal and shown within the noise of off (ratio about 1.00).
#
# Usage: bench/bench_progress.sh [N] [REPETITIONS]
#   N            images in the tree (default 10000)
#   REPETITIONS  timed runs of each, interleaved (default 21)
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and trees;
# TROVCOCO_THREADS passes through (1 gives steadier figures).
set -euo pipefail

N=${1:-10000}
REPS=${2:-21}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
TREE="$BENCH_DIR/tree-$N"
PROG="$BENCH_DIR/prog"
TROV="$PROG/TrovCoCo"

bench_build_release
bench_install_release "$TROV"
bench_corpus "$N" "$TREE"
cd "$TREE"

q=$(printf '%q' "$TROV")
declare -A CMD=(
  [off]="$q scand 2>/dev/null"
  [terminal]="$q scand"
  [shown]="TROVCOCO_PROGRESS_DELAY_MS=0 $q scand"
)
KINDS="off terminal shown"

run_once() {  # run_once KIND: elapsed microseconds
  local t0 t1
  rm -f CoCoScan.txt "$PROG/TrovCoCo.db"
  t0=$(now)
  script -qec "${CMD[$1]}" /dev/null </dev/null >/dev/null
  t1=$(now)
  echo $((t1 - t0))
}

for k in $KINDS; do
  : >"$BENCH_DIR/progress-$k.times"
  run_once "$k" >/dev/null  # warm
done
for _ in $(seq "$REPS"); do
  for k in $KINDS; do run_once "$k" >>"$BENCH_DIR/progress-$k.times"; done
done
rm -f CoCoScan.txt

# A last run as a check that the shown kind really drew and erased the line.
rm -f "$PROG/TrovCoCo.db"
drawn=$(script -qec "${CMD[shown]}" /dev/null </dev/null | grep -ac 'Files seen: ' || true)
rm -f CoCoScan.txt

off=$(median <"$BENCH_DIR/progress-off.times")
echo "tree:        $TREE ($N images; threads: ${TROVCOCO_THREADS:-default})"
echo "repetitions: $REPS of each, interleaved, warm cache, each under script"
for k in $KINDS; do
  med=$(median <"$BENCH_DIR/progress-$k.times")
  awk -v k="$k" -v m="$med" -v o="$off" 'BEGIN { printf "%-9s median %7.1f ms   ratio to off %.3f\n", k, m / 1000, m / o }'
done
echo "check:       the last shown run drew the line ($drawn line(s) of its output hold it)"
