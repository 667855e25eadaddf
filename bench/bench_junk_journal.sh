#!/usr/bin/env bash
# Memory of an undo over a journal of junk: SIZE_MIB MiB of lines that are no
# records (the journal of a collection someone else wrote), read by `undo
# list` and by `undo`. Prints the peak resident memory of each, beside the
# program's size at rest (`undo list` over an empty journal), and how many
# lines of the output name bad lines.
#
# Usage: bench/bench_junk_journal.sh [SIZE_MIB]
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and tree.
set -euo pipefail

SIZE_MIB=${1:-1024}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
WORK="$BENCH_DIR/junk-work"
PROG="$BENCH_DIR/prog"

[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
bench_build_release
bench_install_release "$PROG/TrovCoCo"

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
: >CoCoUndo.txt
/usr/bin/time -f "%M" -o "$BENCH_DIR/junk-rss.txt" "$PROG/TrovCoCo" undo list >/dev/null 2>&1
rest=$(tail -n 1 "$BENCH_DIR/junk-rss.txt")
# Lines of 100 bytes: "junk" and a number, padded.
python3 - "$SIZE_MIB" <<'EOF'
import sys
size = int(sys.argv[1]) << 20
line = b"junk %010d " + b"x" * 83 + b"\n"
with open("CoCoUndo.txt", "wb") as f:
    n = 0
    block = []
    while n * 100 < size:
        block.append(line % n)
        n += 1
        if len(block) == 100000:
            f.write(b"".join(block))
            block = []
    f.write(b"".join(block))
EOF
lines=$(wc -l <CoCoUndo.txt)
for mode in "undo list" "undo"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f "%M %e" -o "$BENCH_DIR/junk-rss.txt" "$PROG/TrovCoCo" $mode >"$BENCH_DIR/junk.out" 2>/dev/null
  read -r kb secs <"$BENCH_DIR/junk-rss.txt"
  shown=$(grep -c "passed over" "$BENCH_DIR/junk.out" || true)
  echo "$mode over $SIZE_MIB MiB ($lines junk lines): peak RSS $kb KiB = $(awk -v k="$kb" 'BEGIN { printf "%.2f", k / 1024 }') MiB" \
    "(at rest: $rest KiB), $secs s, $shown lines name bad lines: $(tail -n 1 "$BENCH_DIR/junk.out" | head -c 80)"
done
grep "more lines passed over" "$BENCH_DIR/junk.out" || true
rm -rf "$WORK"
