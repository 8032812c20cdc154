#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzzer briefly.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install_deps.sh test

JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON -DQUILLORA_TESTS=ON >/dev/null
cmake --build build/test -j"$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/test && ctest --output-on-failure -j"$JOBS")

# Fuzzers: a short run each, so a crash on odd input fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORA_TESTS=OFF -DQUILLORA_FUZZ=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build/fuzz -j"$JOBS" --target fuzz_read_text fuzz_table
for f in fuzz_read_text fuzz_table; do
  mkdir -p build/fuzz/corpus/$f
  seeds=()
  [[ -d fuzz/seeds/$f ]] && seeds=(fuzz/seeds/$f)
  echo "fuzzing $f"
  build/fuzz/fuzz/$f -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 \
    build/fuzz/corpus/$f "${seeds[@]}" 2>build/fuzz/$f.log || { tail -50 build/fuzz/$f.log; exit 1; }
done
echo "fuzzers: no crash"
