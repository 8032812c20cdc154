#!/usr/bin/env bash
# Import stress under ThreadSanitizer.
#
# What it shows: the import's writer (one book a transaction), its log
# checkpointer (a connection of its own checkpointing after every commit),
# its bigram gatherer and a search reading all along neither race with one
# another (the thread sanitizer watches our code and SQLite's alike) nor
# leave a damaged library or a half-written book, run after run.
# SQLite before 3.51.3 could corrupt a database when the write-ahead log was
# reset under a concurrent checkpoint. That race is narrow: on a two-core
# machine these runs also passed with SQLite 3.51.2, so a pass here does not
# tell a fixed SQLite from an unfixed one; the version built is what does.
#
# It builds a thread-sanitized tree in build/tsan (gcc, SQLite's
# amalgamation instrumented too), then
#   1. runs tests/engine/import_stress_test RUNS times, each in a fresh
#      process and library: BOOKS books imported while a search thread reads;
#      the run checks PRAGMA integrity_check of the library and its bigram
#      index, every book's line count and lines, its cleaned record, and that
#      the concurrent searches saw every book whole;
#   2. runs import_test's Cli.KilledImportLeavesEveryBookWholeOrAbsent RUNS
#      times (--gtest_repeat): a thread-sanitized quillora-cli import killed
#      part-way, then integrity_check and the same row checks, then the
#      import finished in-process and checked again.
# A run fails on a failed check, a nonzero exit or any ThreadSanitizer
# report (halt_on_error=1; the reports of every process, the killed
# quillora-cli's included, go to files under the log folder it prints).
#
# Run from anywhere:
#   tests/stress/import_stress.sh [--runs N] [--books N] [--no-build]
# --runs N    runs of each part (default 20)
# --books N   books of each in-process import (default 400)
# --no-build  use build/tsan as it is
# Extra TSAN_OPTIONS in the environment are added after the script's own.
# Exits 0 only when every run of both parts passed with no report.
set -euo pipefail

runs=20
books=400
build=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --books) books="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive number" >&2; exit 2; }
[[ "$books" =~ ^[1-9][0-9]*$ ]] || { echo "--books wants a positive number" >&2; exit 2; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bdir="$root/build/tsan"
logs="$bdir/stress-logs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
start=$SECONDS

if [[ $build == 1 ]]; then
  echo "== building the thread-sanitized tree in $bdir"
  CC=gcc CXX=g++ cmake -S "$root" -B "$bdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_TESTS=ON \
    -DQUILLORA_SANITIZE=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >"$logs/configure.log" 2>&1 ||
    { tail -30 "$logs/configure.log"; echo "configure failed: $logs/configure.log" >&2; exit 1; }
  cmake --build "$bdir" -j "$(nproc)" --target quillora-cli import_test import_stress_test \
    >"$logs/build.log" 2>&1 ||
    { tail -30 "$logs/build.log"; echo "build failed: $logs/build.log" >&2; exit 1; }
fi
stress_bin="$bdir/tests/engine/import_stress_test"
import_bin="$bdir/tests/engine/import_test"
for b in "$stress_bin" "$import_bin" "$bdir/tools/quillora-cli"; do
  [[ -x "$b" ]] || { echo "missing $b (build without --no-build)" >&2; exit 1; }
done

tsan_base="halt_on_error=1 second_deadlock_stack=1 history_size=4"
extra_tsan="${TSAN_OPTIONS:-}"

# The ThreadSanitizer reports written under a folder.
reports_in() {
  cat "$1"/tsan.* 2>/dev/null | grep -c "WARNING: ThreadSanitizer" || true
}

echo "== logs in $logs"

# 1. In-process imports with a concurrent search, each in a fresh process.
passed=0
failed=0
reports=0
t0=$SECONDS
for ((i = 1; i <= runs; i++)); do
  dir="$logs/import-$i"
  mkdir -p "$dir"
  rc=0
  TSAN_OPTIONS="$tsan_base log_path=$dir/tsan $extra_tsan" QUILLORA_STRESS_BOOKS="$books" \
    "$stress_bin" >"$dir/test.log" 2>&1 || rc=$?
  n=$(reports_in "$dir")
  reports=$((reports + n))
  if [[ $rc == 0 && $n == 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "import run $i failed: exit $rc, $n ThreadSanitizer report(s); see $dir"
  fi
done
import_line="import stress: $passed passed, $failed failed, $reports ThreadSanitizer report(s) ($books books a run, $((SECONDS - t0)) s)"
echo "$import_line"
total_failed=$failed
total_reports=$reports

# 2. The killed quillora-cli import, repeated in one test process.
dir="$logs/killed"
mkdir -p "$dir"
t0=$SECONDS
rc=0
TSAN_OPTIONS="$tsan_base log_path=$dir/tsan $extra_tsan" \
  "$import_bin" --gtest_filter=Cli.KilledImportLeavesEveryBookWholeOrAbsent --gtest_repeat="$runs" \
  >"$dir/test.log" 2>&1 || rc=$?
passed=$(grep -c '^\[       OK \] Cli\.KilledImportLeavesEveryBookWholeOrAbsent' "$dir/test.log" || true)
failed=$((runs - passed))
reports=$(reports_in "$dir")
if [[ $rc != 0 || $reports != 0 ]] && [[ $failed == 0 ]]; then
  failed=1  # every iteration passed, yet the process or a sanitizer did not
fi
[[ $failed == 0 ]] || echo "killed import: exit $rc; see $dir"
killed_line="killed import: $passed passed, $failed failed, $reports ThreadSanitizer report(s) ($((SECONDS - t0)) s)"
echo "$killed_line"
total_failed=$((total_failed + failed))
total_reports=$((total_reports + reports))

echo "== $import_line"
echo "== $killed_line"
echo "== total wall time $((SECONDS - start)) s"
if [[ $total_failed != 0 || $total_reports != 0 ]]; then
  echo "import stress FAILED: $total_failed failed run(s), $total_reports ThreadSanitizer report(s)"
  exit 1
fi
echo "import stress OK"
