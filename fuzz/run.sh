#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60), all at once, from its seed corpus. A crash, leak or sanitizer report
# fails the run; the input that found it is left in fuzz/findings/.
#   bash fuzz/run.sh 1800       # half an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTROV_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
read -r -a TROV_FUZZ_TARGETS <<<"$(sed -n "s/^set(TROV_FUZZ_TARGETS \(.*\))$/\1/p" fuzz/targets.cmake)"
top=$(pwd)
mkdir -p fuzz/findings
pids=()
for t in "${TROV_FUZZ_TARGETS[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$top/build-fuzz/fuzz/fuzz_$t" -max_total_time="$secs" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$top/fuzz/findings/$t-" -print_final_stats=1 \
    "$top/build-fuzz/corpus/$t" "$top/fuzz/corpus/$t" >"build-fuzz/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
rc=0
i=0
for p in "${pids[@]}"; do
  t=${TROV_FUZZ_TARGETS[$i]}
  if wait "$p"; then
    echo "fuzz_$t: $(grep -E 'stat::number_of_executed_units' build-fuzz/fuzz_$t.log | awk '{print $2}') runs, clean"
  else
    echo "fuzz_$t: FAILED"; tail -40 "build-fuzz/fuzz_$t.log"; rc=1
  fi
  i=$((i+1))
done
exit $rc
