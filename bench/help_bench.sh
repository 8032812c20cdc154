#!/usr/bin/env bash
# Help window benchmark: builds a Release help_bench and times "软件说明"
# with a help document of about 200 KB (target: under 200 ms to open).
#
#   bench/help_bench.sh [RUNS] [--platform xcb|offscreen]
#
# xcb (the default) runs it on a private Xvfb; offscreen needs no display.
# Environment: QUILLORA_BENCH_BUILD or BUILD (build folder, default
# build/release), JOBS (build jobs, default 2), QUILLORA_SQLITE_DIR (see
# README).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=9
PLATFORM=xcb
while (($#)); do
  case "$1" in
    --platform) PLATFORM="$2"; shift 2 ;;
    [1-9]*) RUNS="$1"; shift ;;
    *) echo "usage: $0 [RUNS] [--platform xcb|offscreen]" >&2; exit 2 ;;
  esac
done

BUILD="${QUILLORA_BENCH_BUILD:-${BUILD:-build/release}}"
SQLITE_ARG=()
[[ -n "${QUILLORA_SQLITE_DIR:-}" ]] && SQLITE_ARG=(-DQUILLORA_SQLITE_DIR="$QUILLORA_SQLITE_DIR")
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "${SQLITE_ARG[@]}" >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target help_bench >/dev/null

source bench/bench_lib.sh
make_scratch help-bench
[[ "$PLATFORM" == xcb ]] && start_xvfb help_bench "$SCRATCH"
export QT_QPA_PLATFORM=$PLATFORM
"$BUILD/bench/help_bench" "$RUNS"
