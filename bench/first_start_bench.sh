#!/usr/bin/env bash
# The first start of a new reader: from starting the program over an empty
# data directory to the variant map built from the shipped table
# (内置字表对照.txt) through the first-start panel's "使用内置字表", and the
# same map built by quillora-cli. Release build (build/release).
#
#   bench/first_start_bench.sh [--runs N] [--platform xcb|offscreen]
#
# Prints one JSON line per run of the window ({"map_ready_ms": .., ...},
# timed from just before the process started) and of the CLI ({"cli_ms":
# ..}), then the medians. Target: map_ready_ms under 3000.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

RUNS=5
PLATFORM=xcb
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --platform) PLATFORM="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--platform xcb|offscreen]" >&2; exit 2 ;;
  esac
done

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target quillora quillora-cli window_bench >/dev/null
TABLE="$BUILD/app/内置字表对照.txt"
[[ -f "$TABLE" ]] || { echo "first_start_bench: $TABLE missing" >&2; exit 1; }

make_scratch first_start_bench
if [[ "$PLATFORM" == xcb ]]; then start_xvfb first_start_bench "$SCRATCH"; else export QT_QPA_PLATFORM=offscreen; fi

window=() cli=()
for ((run = 1; run <= RUNS; run++)); do
  data="$SCRATCH/window-$run"
  mkdir -p "$data"
  t0=$(date +%s%6N)
  line=$(QUILLORA_BENCH_T0_US=$t0 "$BUILD/bench/window_bench" first-map "$data" "$TABLE" 2>>"$SCRATCH/log")
  echo "$line"
  window+=("$(sed -E 's/.*"map_ready_ms": ([0-9.]+).*/\1/' <<<"$line")")

  data="$SCRATCH/cli-$run"
  mkdir -p "$data"
  t0=$(date +%s%N)
  "$BUILD/tools/quillora-cli" --data "$data" map "$TABLE" >/dev/null
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  echo "{\"cli_ms\": $ms}"
  cli+=("$ms")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
echo "{\"runs\": $RUNS, \"map_ready_median_ms\": $(median "${window[@]}"), \"cli_map_median_ms\": $(median "${cli[@]}")}"
