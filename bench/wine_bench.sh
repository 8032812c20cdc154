#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, in the same run, on
# the benchmark corpus:
#   import    the corpus imported into a fresh library by each quillora-cli
#             (the map first): wall time, target Wine within 2x of Linux;
#   search    bench-search --speed full over bench/queries.jsonl on each
#             library: the phrase median, target Wine within 1.5x of Linux;
#   decoding  decode_bench (the compiled tables) under Wine and on Linux,
#             where iconv alone is timed beside them.
#
#   bench/wine_bench.sh [--repeat K]
#
# Builds a Release quillora-cli and decode_bench for Linux (build/release)
# and for Windows (build/win-engine, configured by
# scripts/windows/engine_tests.sh --configure), unless they are there.
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=3
while (($#)); do
  case "$1" in
    --repeat) REPEAT="$2"; shift 2 ;;
    *) echo "usage: $0 [--repeat K]" >&2; exit 2 ;;
  esac
done
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "--repeat must be a positive integer" >&2; exit 2; }

scripts/windows/engine_tests.sh --configure >/dev/null
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target quillora-cli decode_bench >/dev/null
cmake --build build/win-engine -j"$(nproc)" --target quillora-cli decode_bench >/dev/null

LINUX=(build/release/tools/quillora-cli)
WINE=(scripts/windows/wine_run.sh build/win-engine/tools/quillora-cli.exe)

CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
CORPUS=${QUILLORA_CORPUS:-$CACHE/corpus}
bench/make_corpus.sh "$CORPUS" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/wine_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Wine's server and prefix are started before anything is timed.
scripts/windows/wine_run.sh cmd /c exit 0 >/dev/null 2>&1 || true

now() { date +%s%N; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }

declare -A import_ms phrase_ms
for side in linux wine; do
  if [[ $side == linux ]]; then cli=("${LINUX[@]}"); else cli=("${WINE[@]}"); fi
  lib="$work/$side"
  "${cli[@]}" --data "$lib" map "$CORPUS/variants.txt" >/dev/null
  t0=$(now)
  "${cli[@]}" --data "$lib" import "$CORPUS/books" >"$work/$side-import.json" 2>/dev/null
  import_ms[$side]=$(ms_since "$t0")
  echo "{\"side\": \"$side\", \"import_ms\": ${import_ms[$side]}, \"summary\": $(head -c 300 "$work/$side-import.json" | tr -d '\n' | sed 's/\r//g' | grep -o '"imported": [0-9]*' | head -1 | sed 's/.*: //')}"
done

# The searches alternate between the two sides, so that the machine's drift
# from minute to minute falls on both alike.
for ((k = 0; k < REPEAT; k++)); do
  for side in linux wine; do
    if [[ $side == linux ]]; then cli=("${LINUX[@]}"); else cli=("${WINE[@]}"); fi
    "${cli[@]}" --data "$work/$side" bench-search --queries bench/queries.jsonl --speed full --repeat 1 |
      tail -1 | tr -d '\r' >"$work/$side-search-$k.json"
    m=$(grep -o '"phrase_median_ms": [0-9.e+-]*' "$work/$side-search-$k.json" | sed 's/.*: //')
    phrase_ms[$side]="${phrase_ms[$side]:-} $m"
    echo "{\"side\": \"$side\", \"run\": $k, \"phrase_median_ms\": $m}"
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
pl=$(echo "${phrase_ms[linux]}" | median)
pw=$(echo "${phrase_ms[wine]}" | median)
awk -v il="${import_ms[linux]}" -v iw="${import_ms[wine]}" -v pl="$pl" -v pw="$pw" 'BEGIN {
  ri = iw / il; rp = pw / pl;
  printf "{\"import_linux_ms\": %d, \"import_wine_ms\": %d, \"import_ratio\": %.2f, \"phrase_median_linux_ms\": %s, \"phrase_median_wine_ms\": %s, \"phrase_ratio\": %.2f}\n", il, iw, ri, pl, pw, rp;
  printf "import_ratio %.2f (target <= 2) %s\n", ri, ri <= 2 ? "PASS" : "FAIL";
  printf "phrase_ratio %.2f (target <= 1.5) %s\n", rp, rp <= 1.5 ? "PASS" : "FAIL";
}'

echo "decoding, Linux:"
build/release/bench/decode_bench 20
echo "decoding, Wine:"
scripts/windows/wine_run.sh build/win-engine/bench/decode_bench.exe 20 | tr -d '\r'
