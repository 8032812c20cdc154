#!/usr/bin/env bash
# Help window benchmark: builds a Release help_bench and times "软件说明"
# with a help document of about 200 KB (target: under 200 ms to open).
#
#   bench/help_bench.sh [RUNS] [--platform xcb|offscreen]
#
# xcb (the default) runs it on a private Xvfb when xvfb-run is there, else
# offscreen. Environment: BUILD (build folder, default build-rel), JOBS
# (build jobs, default 2), QUILLORA_SQLITE_DIR (see README).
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

BUILD="${BUILD:-build-rel}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release ${QUILLORA_SQLITE_DIR:+-DQUILLORA_SQLITE_DIR="$QUILLORA_SQLITE_DIR"} >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target help_bench >/dev/null

if [[ "$PLATFORM" == xcb ]] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/bench/help_bench" "$RUNS"
else
  QT_QPA_PLATFORM=offscreen "$BUILD/bench/help_bench" "$RUNS"
fi
