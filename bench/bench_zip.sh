#!/usr/bin/env bash
# Times TrovCoCo over a folder of ZIP archives (deflated, one image each,
# about one in five a known image) in list mode and in scan mode. Scan
# unpacks every member and computes its CRC-32. List takes a known CRC from
# the central directory and unpacks nothing for it, but still unpacks an
# unknown member as a check that it reads; so list is also timed over a
# second folder in which every archive holds a known image, which shows the
# directory-only path by itself.
#
# Floors: Info-ZIP's unzip over the same archives in one process (it takes a
# wildcard and walks every archive itself, so no process start per archive is
# counted against it): `unzip -l '*.zip'` reads each directory, as list does;
# `unzip -tq '*.zip'` inflates and CRC-checks every member, as scan does. A
# shell loop of one `unzip -l` per archive is printed as well, for scale.
#
# Usage: bench/bench_zip.sh [N] [REPETITIONS]
#   N            archives (default 1000)
#   REPETITIONS  timed runs of each command, interleaved (default 7)
# Environment: BENCH_DIR (default /tmp/trov-bench-zip) holds the build and
# the archives.
set -euo pipefail

N=${1:-1000}
REPS=${2:-7}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench-zip}
BUILD="$BENCH_DIR/build-release"
TREE="$BENCH_DIR/zips-$N"
KNOWN_TREE="$BENCH_DIR/known-$N"
PROG="$BENCH_DIR/prog"

command -v unzip >/dev/null 2>&1 || apt-get install -y unzip >/dev/null

bench_build_release
bench_install_release "$PROG/TrovCoCo"

# The archives are written by Python's zipfile, a writer independent of ours.
# make_zips N DEST EVERY: one archive in EVERY holds a known image.
make_zips() {
  [ -f "$2/.complete" ] && return
  rm -rf "$2"
  mkdir -p "$2"
  python3 "$REPO/bench/make_zips.py" "$1" "$2" "$REPO/src/database/known_roms.cpp" "$3" "$REPO/bench"
  touch "$2/.complete"
}
make_zips "$N" "$TREE" 5
make_zips "$N" "$KNOWN_TREE" 1
cd "$TREE"

run_once() {
  local t0 t1
  rm -f {.,"$KNOWN_TREE"}/{CoCoScan,CoCoHave,CoCoMiss,CoCoDupesG,CoCoDupesL,Trov_ZIP}.txt
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  echo "$((t1 - t0))"
}

unzip_each() { for f in *.zip; do unzip -l "$f"; done; }

in_known() { (cd "$KNOWN_TREE" && "$@"); }

names=(list scan unzip_l unzip_t unzip_each known_list known_unzip_l)
cmd_list=("$PROG/TrovCoCo" list nodb)
cmd_known_list=(in_known "$PROG/TrovCoCo" list nodb)
cmd_known_unzip_l=(in_known unzip -l '*.zip')
cmd_scan=("$PROG/TrovCoCo" scan)
cmd_unzip_l=(unzip -l '*.zip')
cmd_unzip_t=(unzip -tq '*.zip')
cmd_unzip_each=(unzip_each)

for name in "${names[@]}"; do
  eval "cmd=(\"\${cmd_$name[@]}\")"
  run_once "${cmd[@]}" >/dev/null  # warm the cache and the program
  : >"$BENCH_DIR/$name.times"
done
for _ in $(seq "$REPS"); do
  for name in "${names[@]}"; do
    eval "cmd=(\"\${cmd_$name[@]}\")"
    run_once "${cmd[@]}" >>"$BENCH_DIR/$name.times"
  done
done

# Checks that the runs did what they claim: scan lists every archive, list
# counts the known images, and nothing went to the ZIP error log.
"$PROG/TrovCoCo" scan >/dev/null 2>&1
listed=$(wc -l <CoCoScan.txt)
have=$("$PROG/TrovCoCo" list nodb 2>/dev/null | sed -n 's/^You have \([0-9]*\) of.*/\1/p')
errors=$([ -f Trov_ZIP.txt ] && wc -l <Trov_ZIP.txt || echo 0)
rm -f CoCoScan.txt CoCoHave.txt CoCoMiss.txt Trov_ZIP.txt

bytes=$(du -sb --exclude=.complete . | cut -f1)
echo "machine:          $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "archives:         $TREE ($N archives, $bytes bytes; scan listed $listed, list had $have known rows, $errors ZIP errors)"
echo "repetitions:      $REPS of each, interleaved, warm cache; medians:"
for name in "${names[@]}"; do
  printf "  %-14s %8.1f ms\n" "$name" "$(awk '{print $1 / 1000}' < <(median <"$BENCH_DIR/$name.times"))"
done
l=$(median <"$BENCH_DIR/list.times"); s=$(median <"$BENCH_DIR/scan.times")
ul=$(median <"$BENCH_DIR/unzip_l.times"); ut=$(median <"$BENCH_DIR/unzip_t.times")
kl=$(median <"$BENCH_DIR/known_list.times"); kul=$(median <"$BENCH_DIR/known_unzip_l.times")
awk -v l="$l" -v s="$s" -v ul="$ul" -v ut="$ut" -v kl="$kl" -v kul="$kul" 'BEGIN {
  printf "list / unzip -l:              %.2f (4 in 5 members unpacked by list)\n", l / ul
  printf "scan / unzip -tq:             %.2f\n", s / ut
  printf "all-known list / unzip -l:    %.2f (nothing unpacked)\n", kl / kul
}'
