#!/usr/bin/env bash
# Every benchmark in one command, printed as one table in which each figure
# is a ratio to a peer measured in the same run, side by side (runs of a
# group interleaved, medians, warm page cache unless the row says cold):
#   scand and listd over 1,000, 10,000 and 100,000 images against
#     `rhash --crc32 -r .` and against bench/floor.c (the least walk that
#     reads and CRCs every file: descriptor-relative, no stat, one read into
#     an aligned buffer, libdeflate's CRC) with 1 thread, and with as many
#     threads as TrovCoCo starts reading the whole tree, listed first, from
#     one queue (floor -q: no folder waits for the last reads of the one
#     before);
#   the same on 10,000 images in 280 small folders;
#   TrovCoCo with one reading thread against the one-thread floor, and with
#     the default threads against one;
#   list and scan over 1,000 ZIP archives against `unzip -l` and `unzip -tq`;
#   rename over 10,000 images, and over 1,000 copies of one image, against a
#     replay of the moves the same run made (bench/replay.c, rename(2));
#   RAR decoding against unar (bench/bench_rar.sh);
#   a solid 7z archive of 100, 200 and 300 images against `7zz t`
#     (bench/bench_7z.sh);
#   the walk at the floor on every shape of tree: 10,000 and 100,000 images
#     in one folder, 278 folders of 36, 200,000 and 1,000,000 files that are
#     no images (in folders of 1,000), 2,000 nested folders, each against
#     the one-queue floor with the same thread count (the deep tree against
#     the one-thread floor); then the flat, 278-folder and nested trees
#     again with BUSY (default 10) busy loops beside them, started and ended
#     here;
#   a cold-cache run of the 10,000-image tree against rhash and the floors
#     (root only: the caches are dropped before each run; skipped with a
#     message otherwise);
#   a run over a 100 MB configuration (bench/bench_config.sh), whose memory
#     must stay flat;
#   loading a 100,000-entry collectors' list, and SHA-1 against sha1sum
#     (bench/bench_dat.sh);
#   scand over 100,000 images with such a list, against the built-in table,
#     and with SHA-1 against CRC only (bench/bench_dat_scan.sh).
# Then peak memory over 1,000 and 100,000 images, and system calls per image.
# Every timed row shows the median wall time with its min–max spread and
# the median CPU time (user and system, every thread) beside it, for both
# sides, and the two ratios.
#
# Usage: bench/run_all.sh [REPETITIONS]   (default 5; the 100,000-image tree
# takes about 1.2 GB under BENCH_DIR, default /tmp/trov-bench)
set -euo pipefail
REPS=${1:-5}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
PROG="$BENCH_DIR/prog"
TROV="$PROG/TrovCoCo"
mkdir -p "$BENCH_DIR" "$PROG"

need=()
for tool in rhash unzip unar strace; do command -v "$tool" >/dev/null 2>&1 || need+=("$tool"); done
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  apt-get install -y "${need[@]}" >/dev/null || { apt-get update >/dev/null && apt-get install -y "${need[@]}" >/dev/null; }
fi

bench_build_release
cp "$BUILD/TrovCoCo" "$TROV"
cc -O2 -o "$BENCH_DIR/floor" "$HERE/floor.c" -ldeflate -lpthread
cc -O2 -o "$BENCH_DIR/replay" "$HERE/replay.c"
cc -O2 -o "$BENCH_DIR/cputime" "$HERE/cputime.c"
FLOOR="$BENCH_DIR/floor"
CPUTIME="$BENCH_DIR/cputime"
# The reading threads TrovCoCo starts by default; the floors it is held
# against use as many.
THREADS=$(nproc)
[ "$THREADS" -gt 8 ] && THREADS=8
BUSY=${BUSY:-10}
QFLOOR="floor, $THREADS threads, one queue"

# ---- trees ----
make_tree() {  # make_tree DEST N [FILES_PER_LEAF]
  [ -f "$1/.complete" ] && return
  rm -rf "$1"
  python3 "$HERE/make_corpus.py" "$2" "$1" "$REPO/src/database/known_roms.cpp" "${3:-100}"
  touch "$1/.complete"
}
for n in 1000 10000 100000; do make_tree "$BENCH_DIR/tree-$n" "$n"; done
SMALL="$BENCH_DIR/small-10000"  # 36 images a folder: about 280 folders
make_tree "$SMALL" 10000 36
make_zips() {  # make_zips DEST EVERY
  [ -f "$1/.complete" ] && return
  rm -rf "$1"
  mkdir -p "$1"
  python3 "$HERE/make_zips.py" 1000 "$1" "$REPO/src/database/known_roms.cpp" "$2" "$HERE"
  touch "$1/.complete"
}
make_zips "$BENCH_DIR/zips-1000" 5
make_zips "$BENCH_DIR/known-zips-1000" 1
FLAT="$BENCH_DIR/flat-10000"  # one folder, 1 in 5 known: most go to the duplicates folder
if [ ! -f "$FLAT/.complete" ]; then
  rm -rf "$FLAT"
  mkdir -p "$FLAT"
  i=0
  while IFS= read -r -d '' f; do
    cp "$f" "$FLAT/$i-$(basename "$f")"
    i=$((i + 1))
  done < <(find "$BENCH_DIR/tree-10000" -type f ! -name .complete -print0 | sort -z)
  touch "$FLAT/.complete"
fi
# Hard links to the 100,000-image tree's files, all in one folder.
FLAT100K="$BENCH_DIR/flat-100000"
if [ ! -f "$FLAT100K/.complete" ]; then
  rm -rf "$FLAT100K"
  mkdir -p "$FLAT100K"
  python3 - "$BENCH_DIR/tree-100000" "$FLAT100K" <<'EOF'
import os, sys
src, dest = sys.argv[1], sys.argv[2]
i = 0
for root, dirs, files in sorted(os.walk(src)):
    dirs.sort()
    for f in sorted(files):
        if f == ".complete":
            continue
        os.link(os.path.join(root, f), os.path.join(dest, "%d-%s" % (i, f)))
        i += 1
EOF
  touch "$FLAT100K/.complete"
fi
make_others() {  # make_others DEST FOLDERS: folders of 1,000 empty .txt files
  [ -f "$1/.complete" ] && return
  rm -rf "$1"
  python3 - "$1" "$2" <<'EOF'
import os, sys
for d in range(int(sys.argv[2])):
    p = os.path.join(sys.argv[1], "d%04d" % d)
    os.makedirs(p)
    for i in range(1000):
        open(os.path.join(p, "note%04d.txt" % i), "wb").close()
EOF
  touch "$1/.complete"
}
make_others "$BENCH_DIR/others-200000" 200
make_others "$BENCH_DIR/others-1000000" 1000
DEEP="$BENCH_DIR/deep-2000"  # 2,000 nested folders, an image in each
if [ ! -f "$DEEP/.complete" ]; then
  rm -rf "$DEEP"
  python3 - "$DEEP" "$(find "$BENCH_DIR/tree-1000" -name 'Game 000001.*' | head -n 1)" <<'EOF'
import os, shutil, sys
p = sys.argv[1]
for i in range(2000):
    p = os.path.join(p, "n")
    os.makedirs(p)
    shutil.copy(sys.argv[2], os.path.join(p, "image%04d.rom" % i))
EOF
  touch "$DEEP/.complete"
fi
DUPES="$BENCH_DIR/dupes-1000"  # 1,000 copies of one known image
if [ ! -f "$DUPES/.complete" ]; then
  rm -rf "$DUPES"
  mkdir -p "$DUPES"
  one=$(find "$BENCH_DIR/tree-1000" -name 'Game 000000.*' | head -n 1)
  for i in $(seq -w 0 999); do cp "$one" "$DUPES/copy $i.rom"; done
  touch "$DUPES/.complete"
fi

# ---- timing ----
clean_outputs() { rm -f CoCo*.txt Trov_ZIP.txt Trov_RAR.txt "$PROG/TrovCoCo.db"; }
declare -A MS    # label -> median milliseconds
declare -A CPU   # label -> median CPU milliseconds (user and system)
declare -A SPAN  # label -> "min–max" milliseconds

# timed FILE COMMAND: runs COMMAND (leading VAR=value words and all) in the
# current folder under bench/cputime.c, which appends "wall user system"
# microseconds to FILE.
timed() {
  local file=$1 pre="" rest=$2
  while [[ $rest =~ ^([A-Za-z_][A-Za-z0-9_]*=[^\ ]*)\ (.*)$ ]]; do
    pre+="${BASH_REMATCH[1]} "
    rest=${BASH_REMATCH[2]}
  done
  eval "$pre$CPUTIME \"$file\" $rest" >/dev/null 2>&1 || true
}

# settle LABEL: the medians and spread of what timed wrote for LABEL.
settle() {
  local f="$BENCH_DIR/times.$1"
  MS[$1]=$(awk '{ print $1 }' "$f" | median | awk '{ printf "%.1f", $1 / 1000 }')
  CPU[$1]=$(awk '{ print $2 + $3 }' "$f" | median | awk '{ printf "%.1f", $1 / 1000 }')
  SPAN[$1]=$(awk 'NR == 1 || $1 < lo { lo = $1 } NR == 1 || $1 > hi { hi = $1 } END { printf "%.1f–%.1f", lo / 1000, hi / 1000 }' "$f")
  rm -f "$f"
}

# group DIR LABEL=COMMAND ...: the commands run in DIR, once each per round,
# REPS rounds after one warm-up round.
group() {
  local dir=$1
  shift
  local spec label cmd r out
  for spec in "$@"; do rm -f "$BENCH_DIR/times.${spec%%=*}"; done
  for r in $(seq 0 "$REPS"); do
    for spec in "$@"; do
      label=${spec%%=*}
      cmd=${spec#*=}
      (cd "$dir" && clean_outputs)
      out=/dev/null
      [ "$r" -gt 0 ] && out="$BENCH_DIR/times.$label"
      (cd "$dir" && timed "$out" "$cmd")
    done
  done
  (cd "$dir" && clean_outputs)
  for spec in "$@"; do settle "${spec%%=*}"; done
}

# fresh SRC LABEL=COMMAND ...: each command run in a fresh copy of SRC, the
# commands taking turns within each round so that they meet the same machine;
# only the runs are timed. The copy is synced before the run: otherwise the
# first sync of a run (the rename journal's) writes out the whole copied tree
# as well, which a replay that syncs nothing never pays.
fresh() {
  local src=$1 work="$BENCH_DIR/work" spec label cmd r out
  shift
  for spec in "$@"; do rm -f "$BENCH_DIR/times.${spec%%=*}"; done
  for r in $(seq 0 "$REPS"); do
    for spec in "$@"; do
      label=${spec%%=*}
      cmd=${spec#*=}
      rm -rf "$work" "$PROG/TrovCoCo.db"
      cp -a "$src" "$work"
      sync
      out=/dev/null
      [ "$r" -gt 0 ] && out="$BENCH_DIR/times.$label"
      (cd "$work" && timed "$out" "$cmd")
    done
  done
  rm -rf "$work"
  for spec in "$@"; do settle "${spec%%=*}"; done
}

# The folder makes and successful moves of one traced rename run over SRC,
# as a list for bench/replay.c.
moves_of() {
  local src=$1 list=$2 work="$BENCH_DIR/work"
  rm -rf "$work" "$PROG/TrovCoCo.db"
  cp -a "$src" "$work"
  (cd "$work" && strace -f -qq -e trace=mkdir,mkdirat,rename,renameat,renameat2 -o "$BENCH_DIR/moves.trace" "$TROV" rename >/dev/null 2>&1)
  python3 - "$BENCH_DIR/moves.trace" "$list" <<'EOF'
import re, sys
out = open(sys.argv[2], "w")
for line in open(sys.argv[1], errors="replace"):
    if not line.rstrip().endswith("= 0"):
        continue
    q = re.findall(r'"((?:[^"\\]|\\.)*)"', line)
    if "mkdir" in line and q:
        out.write("M\t%s\n" % q[0])
    elif "rename" in line and len(q) >= 2:
        out.write("R\t%s\t%s\n" % (q[0], q[1]))
EOF
  rm -rf "$work"
}

row() {  # row RUN TREE OURS-LABEL PEER-NAME PEER-LABEL TARGET
  awk -v run="$1" -v tree="$2" -v a="${MS[$3]}" -v as="${SPAN[$3]:-–}" -v ac="${CPU[$3]:-0}" -v peer="$4" \
    -v b="${MS[$5]}" -v bs="${SPAN[$5]:-–}" -v bc="${CPU[$5]:-0}" -v target="$6" 'BEGIN {
    cr = bc > 0 ? sprintf("%.2f", ac / bc) : "–"
    printf "| %s | %s | %.1f ms (%s) | %.1f ms | %s | %.1f ms (%s) | %.1f ms | %.2f | %s | %s |\n",
           run, tree, a, as, ac, peer, b, bs, bc, a / b, cr, target }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); medians of $REPS"
echo
echo "| run | tree | time (min–max) | CPU | peer | peer time (min–max) | peer CPU | ratio | CPU ratio | target |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in 1000 10000 100000; do
  tree="$BENCH_DIR/tree-$n"
  group "$tree" "scand=$TROV scand" "listd=$TROV listd" "scand1=TROVCOCO_THREADS=1 $TROV scand" \
    "rhash=rhash --crc32 -r ." "floor1=$FLOOR 1" "floorq=$FLOOR -q $THREADS"
  # Over 1,000 images the run's start (about 4 ms) is most of it.
  target="≤ 0.15 (4+ cores)"
  [ "$n" -eq 1000 ] && target="(no target)"
  row scand "$n images" scand 'rhash --crc32 -r .' rhash "$target"
  row scand "$n images" scand "$QFLOOR" floorq "$( [ "$n" -eq 1000 ] && echo "(no target)" || echo "≤ 1.15, CPU ≤ 1.3")"
  row listd "$n images" listd 'rhash --crc32 -r .' rhash "$target"
  row "scand, 1 thread" "$n images" scand1 'floor, 1 thread' floor1 "≤ 1.1"
  row "scand, default threads" "$n images" scand 'scand, 1 thread' scand1 "below 1"
done
group "$SMALL" "scand=$TROV scand" "scand1=TROVCOCO_THREADS=1 $TROV scand" "rhash=rhash --crc32 -r ." \
  "floor1=$FLOOR 1" "floorq=$FLOOR -q $THREADS"
row scand "10,000 images, 280 folders" scand 'rhash --crc32 -r .' rhash "≤ 0.15 (4+ cores)"
row scand "10,000 images, 280 folders" scand "$QFLOOR" floorq "≤ 1.15, CPU ≤ 1.3"
row "$QFLOOR" "10,000 images, 280 folders" floorq 'rhash --crc32 -r .' rhash "(no target)"
row "scand, 1 thread" "10,000 images, 280 folders" scand1 'floor, 1 thread' floor1 "≤ 1.1"

# Every shape of tree against the one-queue floor with as many threads.
shapes() {  # shapes SUFFIX NOTE: the flat and 278-folder rows (SUFFIX tells the loaded run's labels apart)
  group "$FLAT" "fs$1=$TROV scand" "ff$1=$FLOOR -q $THREADS"
  row "scand$2" "10,000 images, one folder" "fs$1" "$QFLOOR" "ff$1" "≤ 1.15, CPU ≤ 1.3"
  group "$SMALL" "ss$1=$TROV scand" "sf$1=$FLOOR -q $THREADS"
  row "scand$2" "10,000 images, 278 folders of 36" "ss$1" "$QFLOOR" "sf$1" "≤ 1.15, CPU ≤ 1.3"
  group "$BENCH_DIR/tree-10000" "ns$1=$TROV scand" "nf$1=$FLOOR -q $THREADS"
  row "scand$2" "10,000 images, nested, 100 a folder" "ns$1" "$QFLOOR" "nf$1" "≤ 1.15, CPU ≤ 1.3"
}
shapes "" ""
group "$FLAT100K" "fs100=$TROV scand" "ff100=$FLOOR -q $THREADS"
row scand "100,000 images, one folder" fs100 "$QFLOOR" ff100 "≤ 1.15, CPU ≤ 1.3"
group "$BENCH_DIR/others-200000" "os2=$TROV scand" "of2=$FLOOR -q $THREADS"
row scand "200,000 other files, 200 folders" os2 "$QFLOOR" of2 "≤ 1.2"
group "$BENCH_DIR/others-1000000" "os10=$TROV scand" "of10=$FLOOR -q $THREADS"
row scand "1,000,000 other files, 1,000 folders" os10 "$QFLOOR" of10 "≤ 1.2"
group "$DEEP" "ds=$TROV scand" "df=$FLOOR 1"
row scand "2,000 nested folders" ds 'floor, 1 thread' df "≤ 1.3, spread ≤ 1.5"
# The same with BUSY busy loops on the machine, this script's own children,
# ended by their ids once the rows are measured.
busy=()
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
for _ in $(seq "$BUSY"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
shapes _busy ", $BUSY busy loops beside it"
kill "${busy[@]}"
wait "${busy[@]}" 2>/dev/null || true
busy=()

group "$BENCH_DIR/zips-1000" "list=$TROV list nodb" "scan=$TROV scan" "unzip_l=unzip -l '*.zip'" \
  "unzip_t=unzip -tq '*.zip'"
group "$BENCH_DIR/known-zips-1000" "klist=$TROV list nodb" "kunzip_l=unzip -l '*.zip'"
row list "1,000 ZIPs, 1 in 5 known" list 'unzip -l' unzip_l "≤ 1.0"
row list "1,000 ZIPs, all known" klist 'unzip -l' kunzip_l "≤ 0.8"
row scan "1,000 ZIPs" scan 'unzip -tq' unzip_t "≤ 0.5"

moves_of "$FLAT" "$BENCH_DIR/flat.moves"
moves_of "$DUPES" "$BENCH_DIR/dupes.moves"
fresh "$FLAT" "rename=$TROV rename" "replay=$BENCH_DIR/replay $BENCH_DIR/flat.moves"
fresh "$DUPES" "drename=$TROV rename" "dreplay=$BENCH_DIR/replay $BENCH_DIR/dupes.moves"
row rename "10,000 images, one folder" rename "replay of its $(grep -c '^R' "$BENCH_DIR/flat.moves") moves" replay "≤ 3"
row rename "1,000 copies of one image" drename "replay of its $(grep -c '^R' "$BENCH_DIR/dupes.moves") moves" dreplay "(no target)"

if [ "$(id -u)" -eq 0 ] && sync && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  tree="$BENCH_DIR/tree-10000"
  group_cold() {
    local label=$1 cmd=$2 list="" t0 t1
    for _ in $(seq "$REPS"); do
      (cd "$tree" && clean_outputs)
      sync
      echo 3 >/proc/sys/vm/drop_caches
      t0=$(now)
      (cd "$tree" && eval "$cmd" >/dev/null 2>&1) || true
      t1=$(now)
      list+="$((t1 - t0)) "
    done
    MS[$label]=$(tr ' ' '\n' <<<"$list" | grep . | median | awk '{ printf "%.1f", $1 / 1000 }')
  }
  group_cold cscand "$TROV scand"
  group_cold crhash "rhash --crc32 -r ."
  group_cold cfloorq "$FLOOR -q $THREADS"
  row "scand, cold cache" "10,000 images" cscand 'rhash --crc32 -r .' crhash "≤ 0.35 (4+ cores)"
  row "scand, cold cache" "10,000 images" cscand "$QFLOOR" cfloorq "≤ 1.05"
  row "$QFLOOR, cold" "10,000 images" cfloorq 'rhash --crc32 -r .' crhash "(no target)"
else
  echo
  echo "(cold cache skipped: dropping the page cache needs root and a writable /proc/sys/vm/drop_caches)"
fi

echo
peak() {  # peak DIR: TrovCoCo scand's peak resident kilobytes, median of 3 runs (one varies by a tenth)
  local r
  for r in 1 2 3; do
    (cd "$1" && clean_outputs && /usr/bin/time -f "%M" -o "$BENCH_DIR/rss.txt" "$TROV" scand >/dev/null 2>&1; clean_outputs)
    tail -n 1 "$BENCH_DIR/rss.txt"
  done | median
}
awk -v a="$(peak "$BENCH_DIR/tree-1000")" -v b="$(peak "$BENCH_DIR/tree-100000")" 'BEGIN {
  printf "scand peak memory: %.2f MiB over 1,000 images, %.2f MiB over 100,000: %.2fx (must stay within 1.20x)\n",
         a / 1024, b / 1024, b / a }'
awk -v a="$(peak "$BENCH_DIR/tree-1000")" -v b="$(peak "$FLAT100K")" 'BEGIN {
  printf "scand peak memory: %.2f MiB over 1,000 images, %.2f MiB over 100,000 in one folder: %.2fx (target ≤ 1.5x)\n",
         a / 1024, b / 1024, b / a }'
calls() {  # calls DIR ENV: system calls of one scand run, per image
  (cd "$1" && clean_outputs && env $2 strace -c -f -o "$BENCH_DIR/calls.txt" "$TROV" scand >/dev/null 2>&1; clean_outputs)
  awk '/ total$/ { print $(NF - 2) }' "$BENCH_DIR/calls.txt"
}
images() {  # images DIR: the files the default extension list takes
  find "$1" -type f \( -iname '*.rom' -o -iname '*.ccc' \) | wc -l
}
for tree in "$BENCH_DIR/tree-10000" "$FLAT"; do
  c1=$(calls "$tree" TROVCOCO_THREADS=1)
  cn=$(calls "$tree" TROVCOCO_THREADS=0)
  awk -v a="$c1" -v b="$cn" -v n="$(images "$tree")" -v t="$(basename "$tree")" 'BEGIN {
    printf "system calls per image (strace -c -f, %s, %d images): %.2f with 1 thread, %.2f with the default threads (target ≤ 3.05)\n",
           t, n, a / n, b / n }'
done
# The tracer slows every call many times over, so the reading threads' short
# waits for work run out and they sleep more than they do untraced. The
# kernel's own count of a run as it really goes, median of 5:
pcalls() {  # pcalls DIR ENV
  (cd "$1" && for r in 1 2 3 4 5; do
    clean_outputs
    env $2 perf stat -x, -e raw_syscalls:sys_enter "$TROV" scand 2>&1 >/dev/null | awk -F, '/raw_syscalls/ { print $1 }'
  done | median; clean_outputs)
}
if command -v perf >/dev/null 2>&1 && [ -n "$(pcalls "$BENCH_DIR/tree-1000" TROVCOCO_THREADS=1)" ]; then
  awk -v a="$(pcalls "$BENCH_DIR/tree-10000" TROVCOCO_THREADS=1)" -v b="$(pcalls "$BENCH_DIR/tree-10000" TROVCOCO_THREADS=0)" \
    -v n="$(images "$BENCH_DIR/tree-10000")" 'BEGIN {
    printf "system calls per image (perf stat, raw_syscalls:sys_enter, untraced): %.2f with 1 thread, %.2f with the default threads\n",
           a / n, b / n }'
else
  echo "system calls per image, untraced: skipped (perf and its syscall tracepoint are not available)"
fi

echo
echo "== RAR decoding"
bash "$HERE/bench_rar.sh" "$REPS" || echo "(the RAR benchmark failed; the table above stands)"
echo
echo "== 7z solid archive"
bash "$HERE/bench_7z.sh" "$REPS" || echo "(the 7z benchmark failed; the table above stands)"
echo
echo "== configuration memory"
bash "$HERE/bench_config.sh" 100
echo
echo "== collectors' lists and SHA-1"
bash "$HERE/bench_dat.sh" "$REPS"
bash "$HERE/bench_dat_scan.sh" "$REPS"
