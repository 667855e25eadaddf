#!/usr/bin/env bash
# Lookups and SHA-1 verification with a collector's list of 100,000 images,
# side by side in the same rounds (interleaved, medians, warm page cache):
#   scand over 100,000 images of 2,048 bytes, each its own file, in 100
#     folders, with the built-in table (none of them known);
#   the same with a Logiqx datafile that lists all 100,000 by size and CRC
#     only: every image is looked up in, and found in, a table of 100,000
#     rows (target: at most 1.2 x the built-in run);
#   the same with a datafile that also gives every image's SHA-1: every
#     image is found and its SHA-1 taken and compared (target: at most
#     1.5 x the run with the CRC-only list);
#   each of the three in an empty folder too: the start (for a list, its
#     load, which bench_dat.sh measures on its own), so that the walk's own
#     time, the run's less its start, is compared as well.
# The images and both datafiles are written once, by Python's zlib and
# hashlib.
#
# Usage: bench/bench_dat_scan.sh [REPETITIONS]   (default 5)
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and files;
# BENCH_JOBS caps the build's parallel jobs.
set -euo pipefail

REPS=${1:-5}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
WORK="$BENCH_DIR/dat-scan"
TREE="$WORK/tree"

mkdir -p "$WORK/home" "$WORK/empty"
bench_build_release
bench_install_release "$WORK/prog/TrovCoCo"

if [ ! -f "$TREE/.complete" ]; then
  rm -rf "$TREE"
  python3 - "$TREE" "$WORK" <<'PY'
import hashlib, os, random, sys, zlib
tree, work = sys.argv[1], sys.argv[2]
rng = random.Random(25)
crc_only, with_sha1 = [], []
for folder in range(100):
    d = os.path.join(tree, "d%02d" % folder)
    os.makedirs(d)
    for i in range(1000):
        data = rng.randbytes(2048)
        name = "img%05d" % (folder * 1000 + i)
        with open(os.path.join(d, name + ".rom"), "wb") as f:
            f.write(data)
        rom = '<rom name="%s.rom" size="2048" crc="%08x"' % (name, zlib.crc32(data))
        game = '<game name="%s"><description>%s</description>' % (name, name)
        crc_only.append(game + rom + "/></game>\n")
        with_sha1.append(game + rom + ' sha1="%s"/></game>\n' % hashlib.sha1(data).hexdigest())
for path, games in (("crc.dat", crc_only), ("sha1.dat", with_sha1)):
    with open(os.path.join(work, path), "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile>\n<header><name>bench</name></header>\n')
        f.writelines(games)
        f.write("</datafile>\n")
PY
  touch "$TREE/.complete"
fi

declare -A MS
run_in() {  # run_in DIR WORDS...: one scand over DIR, its listing removed
  local dir=$1
  shift
  (cd "$dir" && HOME="$WORK/home" "$WORK/prog/TrovCoCo" scand nodb "$@" >/dev/null 2>&1; rm -f "$dir/CoCoScan.txt")
}
labels=(builtin crc sha1 builtin0 crc0 sha10)
declare -A words=([builtin]="$TREE" [crc]="$TREE dat $WORK/crc.dat" [sha1]="$TREE dat $WORK/sha1.dat"
  [builtin0]="$WORK/empty" [crc0]="$WORK/empty dat $WORK/crc.dat" [sha10]="$WORK/empty dat $WORK/sha1.dat")
declare -A times=()
for r in $(seq 0 "$REPS"); do
  for label in "${labels[@]}"; do
    t0=$(now)
    # shellcheck disable=SC2086  # the words are meant to split
    run_in ${words[$label]}
    t1=$(now)
    [ "$r" -gt 0 ] && times[$label]+="$((t1 - t0)) "
  done
done
for label in "${labels[@]}"; do
  MS[$label]=$(tr ' ' '\n' <<<"${times[$label]}" | grep . | median | awk '{ printf "%.1f", $1 / 1000 }')
done

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); medians of $REPS"
echo "| scand over 100,000 images of 2 KiB | time | ratio | target |"
echo "|---|---|---|---|"
awk -v b="${MS[builtin]}" -v c="${MS[crc]}" -v s="${MS[sha1]}" \
  -v b0="${MS[builtin0]}" -v c0="${MS[crc0]}" -v s0="${MS[sha10]}" 'BEGIN {
  printf "| built-in table (72 rows, none known) | %.1f ms | | |\n", b
  printf "| list of 100,000 rows, CRC only (all known) | %.1f ms | %.2f x built-in | <= 1.2 |\n", c, c / b
  printf "| list of 100,000 rows with SHA-1 (all verified) | %.1f ms | %.2f x CRC only | <= 1.5 |\n", s, s / c
  printf "| start alone, empty folder: built-in, CRC list, SHA-1 list | %.1f, %.1f, %.1f ms | | |\n", b0, c0, s0
  printf "| the walk alone (run less start), CRC list | %.1f ms | %.2f x built-in walk | |\n", c - c0, (c - c0) / (b - b0)
  printf "| the walk alone, SHA-1 list | %.1f ms | %.2f x CRC-only walk | |\n", s - s0, (s - s0) / (c - c0)
}'
