#!/usr/bin/env bash
# Decoding throughput of our RAR 2.0 reader against unar, as whole-process
# time over the same archive: a 2.5 MiB LZ member (it passes the 1 MiB
# window twice) and a 1 MiB two-channel audio member, both written by the
# test writer (tests/support/rar_writer.cpp); then a solid archive of 300
# images of 32 KiB, every member extracted.
#
# Ours is bench/rar_bench_main.cpp, built here with g++ against the project's
# libraries: one member by name, the member written to a file; for the
# solid archive one RarReader taking the members in archive order. The peer
# is `unar -q -f -D -o DIR`, which also decodes, checks the CRC and writes
# the files. Both outputs are compared with the input before timing. Runs of
# the two are interleaved; MB/s is member bytes times runs over the summed
# wall time (process start included), the ratio is ours over unar's. The
# solid case is also given as our time over unar's (at most 0.50), and once
# the old way, one reopening extraction per member, for scale.
#
# Usage: bench/bench_rar.sh [REPETITIONS]   (default 20)
# Environment: BENCH_DIR (default /tmp/trov-bench-rar) holds the build, the
# archives and the outputs.
set -euo pipefail

REPS=${1:-20}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench-rar}
BUILD="$BENCH_DIR/build-release"
DRIVER="$BENCH_DIR/rar_bench"

command -v unar >/dev/null 2>&1 || apt-get install -y unar >/dev/null

mkdir -p "$BENCH_DIR"
# The test writer lives in the test support library, which needs the tests
# configured; only that library and the layers below it are built.
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
ninja -C "$BUILD" -j "${BENCH_JOBS:-4}" trov_test_support TrovCoCo >/dev/null
layers=()
for l in app scan rename database config archive journal core platform; do
  layers+=("$BUILD/src/$l/libtrov_$l.a")
done
# The version text is the build's own; the driver never shows it, but the
# headers of the test support reach the one that names it.
g++ -O2 -DNDEBUG -std=c++17 -DTROV_VERSION_TEXT='"bench"' -I"$REPO/src" -I"$REPO/tests/support" \
  "$REPO/bench/rar_bench_main.cpp" "$BUILD/tests/libtrov_test_support.a" "${layers[@]}" \
  -lgtest -lexpat -lgcrypt -lz $(pkg-config --libs libdeflate libarchive liblzma 2>/dev/null || echo -larchive -llzma) \
  -lpthread -o "$DRIVER"

now_ns() { date +%s%N; }

# time_pair COMMAND...: one timed run of ours (the command) and then one of
# unar over the caller's $archive into $unar_dir, added to the caller's
# ours_ns and unar_ns.
time_pair() {
  local t0 t1
  t0=$(now_ns)
  "$@"
  t1=$(now_ns)
  ours_ns=$((ours_ns + t1 - t0))
  t0=$(now_ns)
  unar -q -f -D -o "$unar_dir" "$archive" >/dev/null
  t1=$(now_ns)
  unar_ns=$((unar_ns + t1 - t0))
}

# bench_member LABEL ARCHIVE MEMBER SIZE
bench_member() {
  local label=$1 archive=$2 member=$3 size=$4
  local ours_dir="$BENCH_DIR/out-ours" unar_dir="$BENCH_DIR/out-unar"
  rm -rf "$ours_dir" "$unar_dir"
  mkdir -p "$ours_dir" "$unar_dir"

  # Both must deliver the input bytes, or the figures mean nothing.
  "$DRIVER" extract "$archive" "$member" "$ours_dir/$member"
  unar -q -f -D -o "$unar_dir" "$archive" >/dev/null
  cmp -s "$ours_dir/$member" "$archive.orig" || { echo "ours: wrong bytes for $label" >&2; exit 1; }
  cmp -s "$unar_dir/$member" "$archive.orig" || { echo "unar: wrong bytes for $label" >&2; exit 1; }

  local ours_ns=0 unar_ns=0
  for ((r = 0; r < REPS; r++)); do
    time_pair "$DRIVER" extract "$archive" "$member" "$ours_dir/$member"
  done
  awk -v l="$label" -v s="$size" -v r="$REPS" -v o="$ours_ns" -v u="$unar_ns" 'BEGIN {
    mo = s * r / (o / 1e9) / 1e6; mu = s * r / (u / 1e9) / 1e6;
    printf "%-28s %10.1f %10.1f %8.2fx\n", l, mo, mu, mo / mu }'
}

# make_archive ARCHIVE DRIVER-ARGS...: the archive and ARCHIVE.orig, the
# member's bytes; lsar -t checks the archive against the CRC in its header.
make_archive() {
  local archive=$1
  shift
  "$DRIVER" "$@"
  lsar -t "$archive" >/dev/null
}

LZ_SIZE=2621440
AUDIO_SIZE=1048576
make_archive "$BENCH_DIR/lz.rar" make-lz "$BENCH_DIR/lz.rar" $LZ_SIZE
make_archive "$BENCH_DIR/audio.rar" make-audio "$BENCH_DIR/audio.rar" $AUDIO_SIZE 2

echo "RAR 2.0 decoding, whole process, $REPS runs each (MB = 10^6 bytes)"
printf "%-28s %10s %10s %9s\n" "member" "ours MB/s" "unar MB/s" "ratio"
bench_member "LZ, 2.5 MiB" "$BENCH_DIR/lz.rar" lz.bin $LZ_SIZE
bench_member "audio, 2 channels, 1 MiB" "$BENCH_DIR/audio.rar" audio.raw $AUDIO_SIZE
echo "target: ratio at least 2.00x"

# bench_solid ARCHIVE COUNT SIZE: every member of a solid archive.
bench_solid() {
  local archive=$1 count=$2 size=$3
  local ours_dir="$BENCH_DIR/solid-ours" unar_dir="$BENCH_DIR/solid-unar" each_dir="$BENCH_DIR/solid-each"
  rm -rf "$ours_dir" "$unar_dir" "$each_dir"
  mkdir -p "$ours_dir" "$unar_dir" "$each_dir"
  "$DRIVER" extract-all "$archive" "$ours_dir"
  unar -q -f -D -o "$unar_dir" "$archive" >/dev/null
  cat "$ours_dir"/img*.rom | cmp -s - "$archive.orig" || { echo "ours: wrong bytes (solid)" >&2; exit 1; }
  cat "$unar_dir"/img*.rom | cmp -s - "$archive.orig" || { echo "unar: wrong bytes (solid)" >&2; exit 1; }

  # Each run writes into an emptied folder: overwriting 300 files costs the
  # file system more than writing them anew, and would swamp the decoding.
  local ours_ns=0 unar_ns=0
  for ((r = 0; r < REPS; r++)); do
    rm -rf "$ours_dir" "$unar_dir"
    mkdir -p "$ours_dir" "$unar_dir"
    time_pair "$DRIVER" extract-all "$archive" "$ours_dir"
  done
  # The program itself: a scan run over a folder holding only the archive
  # identifies every member from its bytes.
  local scan_dir="$BENCH_DIR/solid-scan" scan_ns=0
  rm -rf "$scan_dir"
  mkdir -p "$scan_dir"
  cp "$archive" "$scan_dir/solid.rar"
  for ((r = 0; r < REPS; r++)); do
    rm -f "$scan_dir/CoCoScan.txt"
    t0=$(now_ns)
    (cd "$scan_dir" && "$BUILD/TrovCoCo" scan >/dev/null 2>&1)
    t1=$(now_ns)
    scan_ns=$((scan_ns + t1 - t0))
  done
  local lines
  lines=$(grep -c '^"' "$scan_dir/CoCoScan.txt" || true)
  [ "$lines" = "$count" ] || { echo "TrovCoCo scan listed $lines of $count members" >&2; exit 1; }
  t0=$(now_ns)
  "$DRIVER" extract-each "$archive" "$each_dir"
  t1=$(now_ns)
  local each_ns=$((t1 - t0))
  cat "$each_dir"/img*.rom | cmp -s - "$archive.orig" || { echo "ours, per member: wrong bytes" >&2; exit 1; }
  awk -v c="$count" -v s="$size" -v r="$REPS" -v o="$ours_ns" -v u="$unar_ns" -v e="$each_ns" \
      -v sc="$scan_ns" 'BEGIN {
    printf "solid, %d members of %d bytes, every member, %d runs each\n", c, s, r
    printf "  ours (one reader, archive order) %9.1f ms\n", o / r / 1e6
    printf "  unar -f -o DIR                   %9.1f ms\n", u / r / 1e6
    printf "  ours, reopening for each member  %9.1f ms (one run)\n", e / 1e6
    printf "  TrovCoCo scan over the archive   %9.1f ms\n", sc / r / 1e6
    printf "solid time ratio, ours over unar: %.3f (target: at most 0.50); TrovCoCo scan over unar: %.3f\n", o / u, sc / u }'
}

SOLID_COUNT=300
SOLID_SIZE=32768
make_archive "$BENCH_DIR/solid.rar" make-solid "$BENCH_DIR/solid.rar" $SOLID_COUNT $SOLID_SIZE
echo
bench_solid "$BENCH_DIR/solid.rar" $SOLID_COUNT $SOLID_SIZE
