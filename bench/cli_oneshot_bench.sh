#!/usr/bin/env bash
# One-shot quillora-cli searches, as a script runs them: a new process per
# query, in the default --speed auto, over the benchmark corpus with a ready
# bigram index (built first when missing). Release build (build/release).
#
#   bench/cli_oneshot_bench.sh [--data DIR] [--runs N]
#
# --data DIR   a library to search (default: the corpus imported once by
#              import_bench.sh, cached as for search_bench.sh)
# --runs N     runs of each phrase query of bench/queries.jsonl (default 3)
#
# Prints the wall time of each query's median run in milliseconds and the
# processor time (user + system) of the process, then {"queries": Q,
# "median_ms": M, "max_ms": X, "cpu_median_ms": C} over those medians.
# Target: a median under 300.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

DATA=""
RUNS=3
REBUILD=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --data) DATA="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    *) echo "usage: $0 [--data DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"${JOBS:-2}" --target quillora-cli >/dev/null
CLI=build/release/tools/quillora-cli
[[ -n "$DATA" ]] || DATA=$(cached_library cli_oneshot_bench 1)
if [[ "$($CLI --data "$DATA" grams ready)" != '{"ready": true}' ]]; then
  echo "cli_oneshot_bench: building the bigram index of $DATA" >&2
  $CLI --data "$DATA" grams build >/dev/null 2>&1
fi

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
medians=() cpus=()
while IFS= read -r q; do
  times=() cpu=()
  for ((k = 0; k < RUNS; k++)); do
    t0=$(date +%s%N)
    # user + system seconds of the process: its cost on a machine busy with
    # other work, where the wall time also counts the waits for a processor.
    c=$( { /usr/bin/time -f "%U %S" $CLI --data "$DATA" search -- "$q" >/dev/null; } 2>&1 | tail -1)
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
    cpu+=($(awk -v u="${c% *}" -v s="${c#* }" 'BEGIN {printf "%d", (u + s) * 1000000}'))
  done
  ms=$(awk -v us="$(printf '%s\n' "${times[@]}" | median)" 'BEGIN {printf "%.1f", us / 1000}')
  cms=$(awk -v us="$(printf '%s\n' "${cpu[@]}" | median)" 'BEGIN {printf "%.1f", us / 1000}')
  echo "{\"q\": \"$q\", \"median_ms\": $ms, \"cpu_ms\": $cms}"
  medians+=("$ms")
  cpus+=("$cms")
done < <(grep '"mode": "phrase"' bench/queries.jsonl | sed -E 's/.*"q": "([^"]*)".*/\1/')
echo "{\"queries\": ${#medians[@]}, \"median_ms\": $(printf '%s\n' "${medians[@]}" | median), \"max_ms\": $(printf '%s\n' "${medians[@]}" | sort -g | tail -1), \"cpu_median_ms\": $(printf '%s\n' "${cpus[@]}" | median)}"
