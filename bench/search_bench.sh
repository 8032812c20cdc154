#!/usr/bin/env bash
# Search benchmark: builds a Release quillora-cli, makes sure the single and
# the fivefold poetry libraries exist (imported once by import_bench.sh and
# kept under the cache folder), runs `bench-search` with bench/queries.jsonl
# on both, and prints the figures against their targets.
#
#   bench/search_bench.sh [--repeat K] [--only x1|x5] [--speed full|light] [--rebuild]
#
# --repeat K   runs of each query (default 5)
# --only L     benchmark only the single (x1) or the fivefold (x5) library
# --speed S    full (default) or light; light builds each library's bigram
#              index when it is not ready, and first checks with
#              compare_modes.mjs that light mode gives every query the same
#              records and totals as full mode (a difference fails the run)
# --rebuild    imports the libraries again (after a change of the stored format)
#
# Exits 1 when a target is missed. Environment: QUILLORA_BENCH_CACHE (cache
# root, default $HOME/.cache/quillora-bench), QUILLORA_CORPUS (see import_bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=5
ONLY=""
SPEED=full
REBUILD=0
while (($#)); do
  case "$1" in
    --repeat) REPEAT="$2"; shift 2 ;;
    --only) ONLY="$2"; shift 2 ;;
    --speed) SPEED="$2"; shift 2 ;;
    --rebuild) REBUILD=1; shift ;;
    *) echo "usage: $0 [--repeat K] [--only x1|x5] [--speed full|light] [--rebuild]" >&2; exit 2 ;;
  esac
done
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "--repeat must be a positive integer" >&2; exit 2; }
[[ -z "$ONLY" || "$ONLY" == x1 || "$ONLY" == x5 ]] || { echo "--only takes x1 or x5" >&2; exit 2; }
[[ "$SPEED" == full || "$SPEED" == light ]] || { echo "--speed takes full or light" >&2; exit 2; }

scripts/install_deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target quillora-cli >/dev/null
CLI=build/release/tools/quillora-cli

CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
OUT="$CACHE/search-results"
mkdir -p "$OUT"
QUERIES=bench/queries.jsonl

source bench/bench_lib.sh

RUNS=()
for label in x1 x5; do
  [[ -z "$ONLY" || "$ONLY" == "$label" ]] || continue
  copies=${label#x}
  dir=$(cached_library search_bench "$copies")
  queries="$OUT/queries-$label.jsonl"
  # Scopes name folders of the single library ("books/..."); the fivefold one
  # holds them once per copy, under "books-xK/copyN/...": scope to the first.
  node -e '
    const fs = require("fs");
    const [src, dst, copies] = process.argv.slice(1);
    const prefix = copies === "1" ? "books/" : `books-x${copies}/copy1/`;
    const out = fs.readFileSync(src, "utf8").split("\n").filter((l) => l.trim()).map((l) => {
      const q = JSON.parse(l);
      if (q.scope && q.scope.startsWith("books/")) q.scope = prefix + q.scope.slice("books/".length);
      return JSON.stringify(q);
    });
    fs.writeFileSync(dst, out.join("\n") + "\n");
  ' "$QUERIES" "$queries" "$copies"
  run=$label
  if [[ "$SPEED" == light ]]; then
    run=$label-light
    if ! $CLI --data "$dir" grams ready | grep -q '"ready": true'; then
      echo "search_bench: building the bigram index of $dir" >&2
      $CLI --data "$dir" grams build >/dev/null
    fi
    echo "search_bench: comparing light with full mode on $dir" >&2
    node bench/compare_modes.mjs "$CLI" "$dir" "$queries" >&2
  fi
  echo "search_bench: bench-search --speed $SPEED on $dir (repeat $REPEAT)" >&2
  $CLI --data "$dir" bench-search --queries "$queries" --speed "$SPEED" --repeat "$REPEAT" >"$OUT/results-$run.jsonl"
  tail -1 "$OUT/results-$run.jsonl" >&2
  RUNS+=("$run=$OUT/results-$run.jsonl")
done

echo "search_bench: per-query results in $OUT" >&2
node bench/search_bench_report.mjs "$QUERIES" "${RUNS[@]}"
