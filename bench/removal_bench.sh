#!/usr/bin/env bash
# Removal benchmark: builds a Release window_bench and removes the tree's
# first 1,000 books of the fivefold library through the window's "移除所选",
# quickly ("仅快速删除") and with compaction ("删除并压缩"), each run on a
# fresh copy of the cached library (bench_lib.sh). The window runs in the
# light speed mode, which holds no cleaned text in memory: the removal does
# the same work in both modes.
#
#   bench/removal_bench.sh [--runs N] [--books N]
#
# Target: the quick removal under 10 s. For the compaction the time of each
# phase (deletion, compaction, bigram index) and the space reclaimed are
# reported. The window runs on the offscreen platform: the removal's work
# is off the UI thread and does not depend on the display. Prints every run
# as JSON, then the summary; exits 1 when the target is missed. Environment: QUILLORA_BENCH_CACHE (cache root, default
# $HOME/.cache/quillora-bench), QUILLORA_BENCH_BUILD (build folder, default
# build/release), QUILLORA_SQLITE_DIR (SQLite sources; without it
# scripts/install_deps.sh fetches them), JOBS (build jobs, default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=3
BOOKS=1000
while (($#)); do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --books) BOOKS="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--books N]" >&2; exit 2 ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ && "$BOOKS" =~ ^[1-9][0-9]*$ ]] || { echo "--runs and --books take positive integers" >&2; exit 2; }

[[ -n "${QUILLORA_SQLITE_DIR:-}" ]] || scripts/install_deps.sh build
BUILD=${QUILLORA_BENCH_BUILD:-build/release}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target quillora-cli window_bench >/dev/null
BENCH=$PWD/$BUILD/bench/window_bench

CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
REBUILD=0
source bench/bench_lib.sh
src=$(cached_library removal_bench 5)

make_scratch removal-bench
export QT_QPA_PLATFORM=offscreen

# A fresh copy of the fivefold library, read once so that every run starts
# equally warm.
fresh() {
  rm -rf "$SCRATCH/lib"
  mkdir -p "$SCRATCH/lib"
  cp "$src/library.db" "$src/library_grams.db" "$SCRATCH/lib/"
  [[ -s "$src/library.db-wal" ]] && cp "$src/library.db-wal" "$SCRATCH/lib/"
  printf '{"speed_mode": "light"}' >"$SCRATCH/lib/config.json"
  cat "$SCRATCH/lib/library.db" >/dev/null
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
RESULTS="$SCRATCH/results.jsonl"
: >"$RESULTS"
for ((i = 1; i <= RUNS; i++)); do
  for mode in light compact; do
    echo "removal_bench: $mode removal of $BOOKS books, run $i of $RUNS" >&2
    fresh
    "$BENCH" remove "$SCRATCH/lib" "$mode" "$BOOKS" 2>>"$SCRATCH/window.log" | tee -a "$RESULTS"
  done
done
echo "removal_bench: load average before $LOAD_BEFORE, after $(cut -d' ' -f1-3 /proc/loadavg)" >&2

node - "$RESULTS" <<'JS'
const fs = require('node:fs');
const runs = fs.readFileSync(process.argv.at(-1), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const mb = (b) => (b / 1048576).toFixed(1) + ' MB';
const quick = runs.filter((r) => r.removal === 'light');
const compact = runs.filter((r) => r.removal === 'compact');
const quickMs = median(quick.map((r) => r.remove_ms));
const pass = quickMs < 10000;
console.log(`quick removal of ${quick[0].books} books: median ${(quickMs / 1000).toFixed(2)} s ` +
            `(runs ${quick.map((r) => (r.remove_ms / 1000).toFixed(2)).join(', ')} s), longest UI freeze ` +
            `${Math.max(...quick.map((r) => r.max_gap_ms)).toFixed(0)} ms; target < 10 s: ${pass ? 'PASS' : 'FAIL'}`);
const c = compact.map((r) => r.remove_ms);
const reclaimed = compact.map((r) => r.db_bytes_before - r.db_bytes_after);
console.log(`removal with compaction: median ${(median(c) / 1000).toFixed(1)} s (runs ${c.map((x) => (x / 1000).toFixed(1)).join(', ')} s): ` +
            `deletion ${(median(compact.map((r) => r.delete_ms)) / 1000).toFixed(1)} s, ` +
            `compaction ${(median(compact.map((r) => r.compact_ms)) / 1000).toFixed(1)} s, ` +
            `bigram index ${(median(compact.map((r) => r.index_ms)) / 1000).toFixed(1)} s; ` +
            `library.db ${mb(compact[0].db_bytes_before)} -> ${mb(compact[0].db_bytes_after)}, ` +
            `reclaimed ${mb(median(reclaimed))}; longest UI freeze ${Math.max(...compact.map((r) => r.max_gap_ms)).toFixed(0)} ms`);
process.exitCode = pass ? 0 : 1;
JS
