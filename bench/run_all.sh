#!/usr/bin/env bash
# Every benchmark in one command, printed as one table:
#   plain images: scand and listd over 1,000, 10,000 and 100,000 images
#   (median time, ratio to `rhash --crc32 -r .`, peak resident memory),
#   list and scan over 1,000 ZIP archives, RAR decoding against unar, and a
#   rename run over 10,000 images, and a run over a 100 MB configuration.
#   Memory must stay flat as the tree, or the configuration, grows.
#
# Usage: bench/run_all.sh [REPETITIONS]   (the 100,000-image tree takes about
# 1.2 GB under BENCH_DIR, default /tmp/trov-bench, and a few minutes to make)
set -euo pipefail
REPS=${1:-5}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

field() { sed -n "s/^$1 *\\([0-9.]*\\).*/\\1/p" | head -n 1; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo
echo "| run | images | TrovCoCo | rhash -r | ratio | peak memory |"
echo "|---|---|---|---|---|---|"
declare -A peak
for mode in scand listd; do
  for n in 1000 10000 100000; do
    out=$(bash "$HERE/bench_plain.sh" "$n" "$REPS" "$mode")
    t=$(field "$mode median:" <<<"$out")
    r=$(field "rhash median:" <<<"$out")
    ratio=$(field "ratio:" <<<"$out")
    kib=$(sed -n "s/^$mode peak RSS: *\\([0-9]*\\) KiB.*/\\1/p" <<<"$out")
    peak[$mode-$n]=$kib
    echo "| $mode | $n | $t ms | $r ms | $ratio | $(awk -v k="$kib" 'BEGIN { printf "%.2f MiB", k / 1024 }') |"
  done
done
echo
for mode in scand listd; do
  awk -v a="${peak[$mode-1000]}" -v b="${peak[$mode-100000]}" -v m="$mode" 'BEGIN {
    printf "%s memory, 100,000 against 1,000 images: %.2fx (must stay within 1.20x)\n", m, b / a }'
done
echo
echo "== ZIP archives"
bash "$HERE/bench_zip.sh" 1000 "$REPS"
echo
echo "== RAR decoding"
bash "$HERE/bench_rar.sh" "$REPS"
echo
echo "== rename"
bash "$HERE/bench_rename.sh" 10000 "$REPS"
echo
echo "== configuration memory"
bash "$HERE/bench_config.sh" 100
