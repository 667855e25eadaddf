#!/usr/bin/env bash
# Times a rename run over one flat folder of N plain images (one in five
# known, so the known ones collide many times over and most go to the
# duplicates folder under numbered names). Each repetition starts from a
# fresh copy of the folder; only the run itself is timed.
#
# Every repetition also times the same run without the journal of moves
# (CoCoUndo.txt made a folder, so the journal cannot be written and the run
# goes on without it), side by side, and prints the ratio of the two.
#
# Usage: bench/bench_rename.sh [N] [REPETITIONS]
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and trees.
set -euo pipefail

N=${1:-10000}
REPS=${2:-5}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
FLAT="$BENCH_DIR/flat-$N"
WORK="$BENCH_DIR/rename-work"
PROG="$BENCH_DIR/prog"

[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
bench_build_release
bench_install_release "$PROG/TrovCoCo"

if [ ! -f "$FLAT/.complete" ]; then
  rm -rf "$FLAT" "$FLAT.tree"
  python3 "$REPO/bench/make_corpus.py" "$N" "$FLAT.tree" "$REPO/src/database/known_roms.cpp"
  mkdir -p "$FLAT"
  i=0
  while IFS= read -r -d '' f; do
    mv "$f" "$FLAT/$i-$(basename "$f")"
    i=$((i + 1))
  done < <(find "$FLAT.tree" -type f -print0)
  rm -rf "$FLAT.tree"
  touch "$FLAT/.complete"
fi

: >"$BENCH_DIR/rename.times"
: >"$BENCH_DIR/rename-nojournal.times"
peak=0
# One timed run over a fresh copy; "nojournal" blocks the journal's name.
timed_run() {
  rm -rf "$WORK" "$PROG/TrovCoCo.db"
  cp -a "$FLAT" "$WORK"
  [ "$1" = nojournal ] && mkdir "$WORK/CoCoUndo.txt"
  sync
  cd "$WORK"
  t0=$(now)
  /usr/bin/time -f "%M" -o "$BENCH_DIR/rss.txt" "$PROG/TrovCoCo" rename >/dev/null 2>&1
  t1=$(now)
  cd - >/dev/null
  echo "$((t1 - t0))" >>"$2"
}
for _ in $(seq "$REPS"); do
  timed_run nojournal "$BENCH_DIR/rename-nojournal.times"
  timed_run journal "$BENCH_DIR/rename.times"
  kb=$(tail -n 1 "$BENCH_DIR/rss.txt")
  [ "$kb" -gt "$peak" ] && peak=$kb
done
renamed=$(find "$WORK/CoCoRen" -type f | wc -l)
dupes=$(find "$WORK/CoCoDupes" -type f 2>/dev/null | wc -l)
records=$(wc -l <"$WORK/CoCoUndo.txt")
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med=$(median "$BENCH_DIR/rename.times")
bare=$(median "$BENCH_DIR/rename-nojournal.times")
echo "machine:         $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "folder:          $N files ($renamed into CoCoRen, $dupes into CoCoDupes; $records journal records)"
awk -v t="$med" -v b="$bare" -v p="$peak" 'BEGIN {
  printf "rename median:  %.1f ms\n", t / 1000
  printf "rename without journal median: %.1f ms\n", b / 1000
  printf "journal ratio:  %.3f (with / without; must stay within 1.10)\n", t / b
  printf "rename peak RSS: %d KiB = %.2f MiB\n", p, p / 1024
}'
