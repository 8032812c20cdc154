#!/usr/bin/env bash
# Font dialog benchmark: builds a Release font_dialog_bench and times the
# opening of the font dialog (the command until the family list is painted)
# with 2,000 installed families, and with the system's own list. The target
# is 300 ms for every opening, the first one included.
#
#   bench/font_dialog_bench.sh [--runs N] [--platform xcb|offscreen] [--build DIR]
#
# --runs N      openings of each kind (default 15)
# --platform P  xcb (default: a private Xvfb) or offscreen
# --build DIR   the Release build tree (default build/release)
# Exits 1 when the target is missed. Environment: JOBS (build jobs, default 2),
# QUILLORA_SQLITE_DIR (passed to CMake when set).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=15
PLATFORM=xcb
BUILD=build/release
while (($#)); do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --platform) PLATFORM="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--platform xcb|offscreen] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "--runs must be a positive integer" >&2; exit 2; }
[[ "$PLATFORM" == xcb || "$PLATFORM" == offscreen ]] || { echo "--platform takes xcb or offscreen" >&2; exit 2; }

SQLITE_ARG=()
[[ -n "${QUILLORA_SQLITE_DIR:-}" ]] && SQLITE_ARG=(-DQUILLORA_SQLITE_DIR="$QUILLORA_SQLITE_DIR")
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "${SQLITE_ARG[@]}" >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target font_dialog_bench >/dev/null
BENCH=$PWD/$BUILD/bench/font_dialog_bench

source bench/bench_lib.sh
make_scratch font-dialog-bench
[[ "$PLATFORM" == xcb ]] && start_xvfb font_dialog_bench "$SCRATCH"
export QT_QPA_PLATFORM=$PLATFORM

status=0
for families in 2000 0; do
  line=$("$BENCH" "$families" "$RUNS" 2>>"$SCRATCH/log" | tail -n1)
  echo "$line"
  max=$(sed -n 's/.*"max_ms": \([0-9.]*\).*/\1/p' <<<"$line")
  if awk -v m="$max" 'BEGIN { exit !(m < 300) }'; then verdict=PASS; else verdict=FAIL; status=1; fi
  echo "font dialog, $([[ $families == 0 ]] && echo "system list" || echo "$families families"): longest opening ${max} ms, target < 300 ms: $verdict"
done
exit $status
