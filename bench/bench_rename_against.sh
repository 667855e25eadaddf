#!/usr/bin/env bash
# The rename run of bench_rename.sh, this build against another one (an
# earlier commit's, say), side by side: the two take turns over fresh copies
# of the same folder, so a busy machine slows both alike, and the ratio of
# their medians is printed.
#
# Usage: bench/bench_rename_against.sh OTHER_BINARY [N] [REPETITIONS]
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and trees;
# the folder of N images is the one bench_rename.sh makes (run it first).
set -euo pipefail

OTHER=$(realpath "$1")
N=${2:-10000}
REPS=${3:-15}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
FLAT="$BENCH_DIR/flat-$N"
WORK="$BENCH_DIR/against-work"

[ -f "$FLAT/.complete" ] || { echo "no folder of $N images: run bench/bench_rename.sh $N first" >&2; exit 1; }
bench_build_release
for side in this other; do
  mkdir -p "$BENCH_DIR/prog-$side"
  rm -f "$BENCH_DIR/prog-$side/TrovCoCo.db" "$BENCH_DIR/against-$side.times"
done
cp "$BUILD/TrovCoCo" "$BENCH_DIR/prog-this/TrovCoCo"
cp "$OTHER" "$BENCH_DIR/prog-other/TrovCoCo"

timed_run() {
  rm -rf "$WORK" "$BENCH_DIR/prog-$1/TrovCoCo.db"
  cp -a "$FLAT" "$WORK"
  sync
  cd "$WORK"
  t0=$(now)
  "$BENCH_DIR/prog-$1/TrovCoCo" rename >/dev/null 2>&1
  t1=$(now)
  cd - >/dev/null
  echo "$((t1 - t0))" >>"$BENCH_DIR/against-$1.times"
}
for i in $(seq "$REPS"); do
  # Who goes first alternates too.
  if [ $((i % 2)) -eq 0 ]; then timed_run this; timed_run other; else timed_run other; timed_run this; fi
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mine=$(median "$BENCH_DIR/against-this.times")
theirs=$(median "$BENCH_DIR/against-other.times")
awk -v t="$mine" -v o="$theirs" -v n="$N" -v r="$REPS" 'BEGIN {
  printf "rename of %d images, %d turns each\n", n, r
  printf "this build median:  %.1f ms\n", t / 1000
  printf "other build median: %.1f ms\n", o / 1000
  printf "ratio:              %.3f (this / other)\n", t / o
}'
