#!/usr/bin/env bash
# Peak resident memory of a list run whose TrovInfo.cfg is 100 MB (comment
# lines with an over-long line every 100, a few real patterns), side by side
# with the same run over a one-section configuration of a few lines.
#
# Usage: bench/bench_config.sh [MEGABYTES]   (default 100)
# Environment: BENCH_DIR (default /tmp/trov-bench) holds the build and files.
#
# Target: the large configuration costs at most 1.2x the small one's peak
# resident set, so memory does not grow with the file.
set -euo pipefail

MB=${1:-100}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$REPO/bench/bench_lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/trov-bench}
BUILD="$BENCH_DIR/build-release"
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

bench_build_release

ROOT="$BENCH_DIR/config-$MB"
rm -rf "$ROOT"
mkdir -p "$ROOT/big" "$ROOT/small" "$ROOT/work"
cp "$BUILD/TrovCoCo" "$ROOT/big/TrovCoCo"
cp "$BUILD/TrovCoCo" "$ROOT/small/TrovCoCo"
printf '[CoCo]\nEXT=rom.ccc\n(26-3096):Games\n' >"$ROOT/small/TrovInfo.cfg"
python3 - "$ROOT/big/TrovInfo.cfg" "$MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
block = ("#" + "c" * 78 + "\n") * 99 + "#" + "L" * 298 + "\n"
with open(path, "w") as f:
    f.write("[CoCo]\nEXT=rom.ccc\n(26-3096):Games\n")
    for _ in range((mb * 1024 * 1024) // len(block) + 1):
        f.write(block)
PY

peak_kib() {
  (cd "$ROOT/work" && HOME="$ROOT" /usr/bin/time -f '%M' "$1/TrovCoCo" list 2>&1 >/dev/null | tail -n 1)
}
big=$(peak_kib "$ROOT/big")
small=$(peak_kib "$ROOT/small")
echo "configuration: $(du -m "$ROOT/big/TrovInfo.cfg" | cut -f1) MB"
echo "large configuration peak RSS: $big KiB"
echo "small configuration peak RSS: $small KiB"
awk -v b="$big" -v s="$small" 'BEGIN { printf "ratio: %.2f (must stay within 1.20)\n", b / s }'
