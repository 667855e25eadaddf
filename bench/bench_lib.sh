# Sourced by the benchmarks: the release build they all time, and the
# helpers that time and summarise their runs. Expects REPO and BUILD set.

# The program alone, optimised, in a build folder of its own (no tests).
bench_build_release() {
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  ninja -C "$BUILD" -j "${BENCH_JOBS:-4}" TrovCoCo >/dev/null  # the machine may be shared
}

# The release binary copied to DEST, a program folder of the bench's own.
bench_install_release() {
  mkdir -p "$(dirname "$1")"
  cp "$BUILD/TrovCoCo" "$1"
}

# A tree of N forged images of the known sizes and CRCs at TREE, made once.
bench_corpus() {
  if [ ! -f "$2/.complete" ]; then
    rm -rf "$2"
    python3 "$REPO/bench/make_corpus.py" "$1" "$2" "$REPO/src/database/known_roms.cpp"
    touch "$2/.complete"
  fi
}

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds
# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
