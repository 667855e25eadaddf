#!/usr/bin/env bash
# A solid 7z archive read in one pass, against `7z t` side by side: 300
# images of 32 KiB in one LZMA2 solid block (made by Debian's 7-Zip), over
# which a TrovCoCo scan run identifies every member from its bytes; then the
# same with 100 and 200 of the images, so that the cost per member shows
# whether a member is decoded once (flat) or the block again per member
# (growing with the members before it).
#
# The peer is `7zz t -bso0 -bsp0 ARCHIVE`, which decodes every member and
# checks its CRC; both are whole processes. Runs of the two are interleaved;
# each row gives the medians, and TrovCoCo's over 7-Zip's (target: at most
# 1.00 for 300 members). The images are seeded pseudo-random data with
# repeats, which packs roughly as cartridge images do.
#
# Usage: bench/bench_7z.sh [REPETITIONS]   (default 20)
# Environment: BENCH_DIR (default /tmp/trov-bench-7z) holds the build and
# the archives.
set -euo pipefail

REPS=${1:-20}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench-7z}
BUILD="$BENCH_DIR/build-release"
SEVENZ=$(command -v 7zz || command -v 7z || true)
[ -n "$SEVENZ" ] || { apt-get install -y 7zip >/dev/null && SEVENZ=$(command -v 7zz); }

mkdir -p "$BENCH_DIR"
bench_build_release

now_ns() { date +%s%N; }

# make_solid DIR COUNT: DIR/solid.7z of COUNT images of 32 KiB, and nothing else in DIR.
make_solid() {
  local dir=$1 count=$2
  rm -rf "$dir" "$dir.src"
  mkdir -p "$dir" "$dir.src"
  python3 - "$dir.src" "$count" <<'PY'
import random, sys
out, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    rng = random.Random(1000 + i)
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(2, 24))) for _ in range(64)]
    b = bytearray()
    while len(b) < 32768:
        b += rng.choice(words) if rng.random() < 0.7 else bytes([rng.randrange(256)])
    open("%s/img%03d.rom" % (out, i), "wb").write(b[:32768])
PY
  (cd "$dir.src" && "$SEVENZ" a -bso0 -bsp0 -ms=on -m0=LZMA2 "$dir/solid.7z" img*.rom)
  rm -rf "$dir.src"
}

# bench_count COUNT: one row.
bench_count() {
  local count=$1 dir="$BENCH_DIR/solid-$1"
  make_solid "$dir" "$count"
  (cd "$dir" && rm -f CoCoScan.txt && "$BUILD/TrovCoCo" scan >/dev/null 2>&1)
  local lines
  lines=$(grep -c '^"' "$dir/CoCoScan.txt" || true)
  [ "$lines" = "$count" ] || { echo "TrovCoCo scan listed $lines of $count members" >&2; exit 1; }
  "$SEVENZ" t -bso0 -bsp0 "$dir/solid.7z" || { echo "7-Zip finds the archive damaged" >&2; exit 1; }
  local ours=() peer=() t0 t1
  for ((r = 0; r < REPS; r++)); do
    rm -f "$dir/CoCoScan.txt"
    t0=$(now_ns)
    (cd "$dir" && "$BUILD/TrovCoCo" scan >/dev/null 2>&1)
    t1=$(now_ns)
    ours+=($((t1 - t0)))
    t0=$(now_ns)
    "$SEVENZ" t -bso0 -bsp0 "$dir/solid.7z"
    t1=$(now_ns)
    peer+=($((t1 - t0)))
  done
  local o p
  o=$(printf '%s\n' "${ours[@]}" | median)
  p=$(printf '%s\n' "${peer[@]}" | median)
  awk -v c="$count" -v o="$o" -v p="$p" 'BEGIN {
    printf "%8d %14.1f %14.1f %12.1f %8.2fx\n", c, o / 1e6, p / 1e6, o / 1e3 / c, o / p }'
}

echo "7z solid block (LZMA2) of 32 KiB images, whole process, medians of $REPS interleaved runs"
printf "%8s %14s %14s %12s %9s\n" "members" "TrovCoCo ms" "7zz t ms" "us/member" "ratio"
for n in 100 200 300; do bench_count "$n"; done
echo "target: ratio at most 1.00 at 300 members; us/member flat from 100 to 300"
