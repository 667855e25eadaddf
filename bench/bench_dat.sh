#!/usr/bin/env bash
# The collectors' lists and SHA-1, each side by side with a peer run in the
# same rounds (interleaved, medians, warm page cache):
#   loading a Logiqx datafile of 100,000 games (one rom each, with
#     description, year and manufacturer) through the list reader (several
#     parsers at once, each on a piece), against the same driver doing
#     nothing and against a TrovCoCo list run in an empty folder (a run's
#     start without a list); its time must be at most 100 ms and its peak
#     resident set at most 64 MiB; the same for a lean datafile of 100,000
#     games (name, description and rom only); the full one by one parser;
#     a TrovCoCo scand of an empty folder with
#     the full one (a run's start: its load and the known table made of
#     it; a list run would also write the reports of all 100,000 missing
#     rows); and the XML parser alone
#     over the full one (expat with no handlers: the floor one parser has);
#   SHA-1 over 3,000 images of 32 KiB, each its own file, against
#     `sha1sum` over the same files; and over one file cut into 32 KiB
#     images, against `sha1sum` over the whole file.
#
# Ours is bench/dat_bench_main.cpp, built here with g++ against the
# project's libraries; the datafile is written by the program's own fixdat
# writer.
#
# Usage: bench/bench_dat.sh [REPETITIONS]   (default 10)
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and files.
set -euo pipefail

REPS=${1:-10}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
WORK="$BENCH_DIR/dat"
DRIVER="$WORK/dat_bench"
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

mkdir -p "$WORK/prog" "$WORK/empty" "$WORK/images"
bench_build_release
cp "$BUILD/TrovCoCo" "$WORK/prog/TrovCoCo"
layers=()
for l in database config core platform; do
  layers+=("$BUILD/src/$l/libtrov_$l.a")
done
g++ -O2 -DNDEBUG -std=c++17 -I"$REPO/src" "$REPO/bench/dat_bench_main.cpp" "${layers[@]}" \
  -lexpat -lgcrypt -lz $(pkg-config --libs libdeflate 2>/dev/null || true) -lpthread -o "$DRIVER"

cc -O2 -x c -o "$WORK/expat_floor" - -lexpat <<'C'
#include <expat.h>
#include <stdio.h>
int main(int argc, char** argv) {
  static char buf[1 << 18];
  FILE* f = argc > 1 ? fopen(argv[1], "rb") : NULL;
  XML_Parser p = XML_ParserCreate(NULL);
  size_t n;
  if (!f || !p) return 1;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    if (XML_Parse(p, buf, (int)n, 0) != XML_STATUS_OK) return 1;
  }
  return XML_Parse(p, "", 0, 1) == XML_STATUS_OK ? 0 : 1;
}
C

DAT="$WORK/games-100000.dat"
LEAN="$WORK/lean-100000.dat"
[ -f "$DAT" ] || "$DRIVER" make-dat "$DAT" 100000
[ -f "$LEAN" ] || "$DRIVER" make-dat "$LEAN" 100000 lean
BIG="$WORK/images.bin"
if [ ! -f "$WORK/images/.complete" ]; then
  python3 - "$WORK/images" "$BIG" <<'PY'
import os, random, sys
folder, big = sys.argv[1], sys.argv[2]
rng = random.Random(7)
with open(big, "wb") as whole:
    for i in range(3000):
        data = rng.randbytes(32768)
        with open(os.path.join(folder, "Game %04d.rom" % i), "wb") as f:
            f.write(data)
        whole.write(data)
PY
  touch "$WORK/images/.complete"
fi

declare -A MS SPREAD

# group DIR LABEL=COMMAND ...: the commands run in DIR, once each per round,
# REPS rounds after one warm-up round.
group() {
  local dir=$1 spec label cmd t0 t1 r
  shift
  declare -A times=()
  for r in $(seq 0 "$REPS"); do
    for spec in "$@"; do
      label=${spec%%=*}
      cmd=${spec#*=}
      t0=$(now)
      (cd "$dir" && eval "$cmd" >/dev/null 2>&1)
      t1=$(now)
      [ "$r" -gt 0 ] && times[$label]+="$((t1 - t0)) "
    done
  done
  for spec in "$@"; do
    label=${spec%%=*}
    MS[$label]=$(tr ' ' '\n' <<<"${times[$label]}" | grep . | median | awk '{ printf "%.1f", $1 / 1000 }')
    SPREAD[$label]=$(tr ' ' '\n' <<<"${times[$label]}" | grep . | sort -n |
      awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.1f–%.1f", lo / 1000, hi / 1000 }')
  done
}
peak_kib() {  # peak_kib COMMAND...: median of 3 runs
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$WORK/rss.txt" "$@" >/dev/null 2>&1
    tail -n 1 "$WORK/rss.txt"
  done | median
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); medians of $REPS"
echo "lists: $DAT, $(stat -c %s "$DAT") bytes, $("$DRIVER" load "$DAT"); $LEAN, $(stat -c %s "$LEAN") bytes"
echo

group "$WORK/empty" "load=$DRIVER load '$DAT'" "lean=$DRIVER load '$LEAN'" "one=$DRIVER load-one '$DAT'" \
  "floor=$WORK/expat_floor '$DAT'" "none=$DRIVER none" "run=HOME='$WORK' '$WORK/prog/TrovCoCo' list nodb; rm -f CoCo*.txt" \
  "runlist=HOME='$WORK' '$WORK/prog/TrovCoCo' scand nodb dat '$DAT'; rm -f CoCo*.txt"
# The memory runs too, so that the runs' reports land in the empty folder.
cd "$WORK/empty"
echo "| run | time (median) | spread | peak memory | target |"
echo "|---|---|---|---|---|"
line() {  # line TEXT LABEL TARGET COMMAND...
  local text=$1 label=$2 target=$3
  shift 3
  awk -v text="$text" -v t="${MS[$label]}" -v s="${SPREAD[$label]}" -v m="$(peak_kib "$@")" -v target="$target" \
    'BEGIN { printf "| %s | %.1f ms | %s ms | %.1f MiB | %s |\n", text, t, s, m / 1024, target }'
}
line "load 100,000 entries" load "≤ 100 ms, ≤ 64 MiB" "$DRIVER" load "$DAT"
line "load 100,000 lean entries" lean "≤ 100 ms, ≤ 64 MiB" "$DRIVER" load "$LEAN"
line "load 100,000 entries by one parser" one "" "$DRIVER" load-one "$DAT"
line "expat alone, no handlers, over the 100,000 entries" floor "" "$WORK/expat_floor" "$DAT"
line "the same driver, no list" none "" "$DRIVER" none
line "TrovCoCo list nodb, empty folder, no list" run "" env HOME="$WORK" "$WORK/prog/TrovCoCo" list nodb
line "TrovCoCo scand nodb, empty folder, the 100,000 entries" runlist "≤ 64 MiB" env HOME="$WORK" "$WORK/prog/TrovCoCo" scand nodb dat "$DAT"
rm -f CoCo*.txt
echo

cd "$WORK/images"
files=(Game*.rom)
group "$WORK/images" "ours_files=$DRIVER sha1-files Game*.rom" "peer_files=sha1sum Game*.rom" \
  "ours_big=$DRIVER sha1-images '$BIG'" "peer_big=sha1sum '$BIG'"
mb=$(awk -v n="${#files[@]}" 'BEGIN { print n * 32768 / 1e6 }')
echo "| SHA-1 | ours | MB/s | sha1sum | MB/s | ratio (time) |"
echo "|---|---|---|---|---|---|"
awk -v mb="$mb" -v a="${MS[ours_files]}" -v b="${MS[peer_files]}" 'BEGIN {
  printf "| %d files of 32 KiB | %.1f ms | %.0f | %.1f ms | %.0f | %.2f |\n", mb * 1e6 / 32768, a, mb / a * 1000, b, mb / b * 1000, a / b }'
awk -v mb="$mb" -v a="${MS[ours_big]}" -v b="${MS[peer_big]}" 'BEGIN {
  printf "| one file, in 32 KiB images | %.1f ms | %.0f | %.1f ms | %.0f | %.2f |\n", a, mb / a * 1000, b, mb / b * 1000, a / b }'
