#!/usr/bin/env bash
# Import benchmark: builds the poetry corpus (once, cached), builds the
# variant map from its table, imports the whole tree into a fresh library
# with a Release build of quillora-cli, and reports MB/s, books/s and the
# peak resident memory.
#
#   bench/import_bench.sh [--copies K] [--runs N] [--keep DIR]
#
# --copies K imports the corpus copied K times; --runs N imports it N times,
# each into a fresh library, and ends with a line of the medians (this
# machine's speed drifts by a third from minute to minute, so one run says
# little); --keep DIR leaves the (last) library in DIR (used by the search
# benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

COPIES=1
RUNS=1
KEEP=""
while (($#)); do
  case "$1" in
    --copies) COPIES="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --keep) KEEP="$2"; shift 2 ;;
    *) echo "usage: $0 [--copies K] [--runs N] [--keep DIR]" >&2; exit 2 ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "--runs must be a positive integer" >&2; exit 2; }

command -v /usr/bin/time >/dev/null || { apt-get update -qq && apt-get install -y -qq time; }
scripts/install_deps.sh build

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target quillora-cli >/dev/null
CLI=build/release/tools/quillora-cli

CORPUS=${QUILLORA_CORPUS:-$HOME/.cache/quillora-bench/corpus}
bench/make_corpus.sh "$CORPUS" --copies "$COPIES" >&2

if ((COPIES > 1)); then SRC="$CORPUS/books-x$COPIES"; else SRC="$CORPUS/books"; fi
BYTES=$(find "$SRC" -type f \( -iname '*.txt' \) -printf '%s\n' | awk '{s+=$1} END {print s}')
FILES=$(find "$SRC" -type f -iname '*.txt' | wc -l)

# One import into a fresh library; prints its figures as one JSON line.
one_run() {
  DATA=${KEEP:-$(mktemp -d)}
  rm -f "$DATA"/library.db "$DATA"/library.db-wal "$DATA"/library.db-shm
  mkdir -p "$DATA"
  $CLI --data "$DATA" map "$CORPUS/variants.txt" >/dev/null

  # Drop the page cache's advantage as far as an unprivileged run can: read the
  # files once so every run starts equally warm.
  find "$SRC" -type f -iname '*.txt' -exec cat {} + >/dev/null

  # The import ends by bringing the bigram index up to date (a full build for
  # a new library); the CLI says so on stderr, and the time of that line ends
  # the import of the books themselves.
  START=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$DATA/.rss" $CLI --data "$DATA" import "$SRC" >"$DATA/.import.json" \
    2> >(perl -MTime::HiRes=time -ne '
        BEGIN { $| = 1 }
        printf "%.3f %s", time, $_;
        # The peak memory of the import of the books, before the bigram index
        # is brought up to date.
        if (!$seen && /正在同步二元索引/) {
          $seen = 1;
          my ($pid) = split /\n/, qx(pgrep -n -x quillora-cli);
          if ($pid && open(my $st, "<", "/proc/$pid/status")) {
            while (<$st>) { printf "%.3f books_peak_kb %d\n", time, $1 if /^VmHWM:\s+(\d+)/ }
          }
        }' >"$DATA/.stderr")
  END=$(date +%s.%N)
  for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q '正在同步二元索引' "$DATA/.stderr" && break; sleep 0.1; done
  BOOKS_END=$(awk '/正在同步二元索引/ { print $1; exit }' "$DATA/.stderr")
  BOOKS_END=${BOOKS_END:-$END}
  RSS_KB=$(tail -1 "$DATA/.rss")
  BOOKS_RSS_KB=$(awk '$2 == "books_peak_kb" { print $3; exit }' "$DATA/.stderr")
  BOOKS_RSS_KB=${BOOKS_RSS_KB:-0}

  node -e '
  const [bytes, files, start, end, rssKb, copies, , booksEnd, booksRssKb] = process.argv.slice(1).map(Number);
  const secs = booksEnd - start;
  const r = JSON.parse(require("fs").readFileSync(process.argv[7], "utf8"));
  const mb = bytes / 1e6;
  // seconds, mb_per_s and books_per_s: the books; with_index_s: the whole
  // import, the bigram index brought up to date included; books_peak_rss_mb:
  // the peak memory while the books were imported; peak_rss_mb: that of the
  // whole import.
  console.log(JSON.stringify({
    copies, books: files, source_mb: +mb.toFixed(1), seconds: +secs.toFixed(2),
    mb_per_s: +(mb / secs).toFixed(1), books_per_s: +(files / secs).toFixed(0),
    with_index_s: +(end - start).toFixed(2), books_peak_rss_mb: +(booksRssKb / 1024).toFixed(0),
    peak_rss_mb: +(rssKb / 1024).toFixed(0),
    imported: r.imported, failed: r.failed, skipped: r.skipped,
  }));
  if (r.failed) { console.error(JSON.stringify(r.failures.slice(0, 5))); process.exit(1); }
  ' "$BYTES" "$FILES" "$START" "$END" "$RSS_KB" "$COPIES" "$DATA/.import.json" "$BOOKS_END" "$BOOKS_RSS_KB"
  $CLI --data "$DATA" stats >&2
  [[ -n "$KEEP" ]] || rm -rf "$DATA"
}

ALL=$(mktemp)
trap 'rm -f "$ALL"' EXIT
for ((run = 1; run <= RUNS; run++)); do
  one_run | tee -a "$ALL"
done
((RUNS > 1)) || exit 0
# The medians of the runs, and the highest peaks.
node -e '
const runs = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map((l) => JSON.parse(l));
const median = (k) => {
  const v = runs.map((r) => r[k]).sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : +((v[m - 1] + v[m]) / 2).toFixed(2);
};
const whole = median("with_index_s");
console.log(JSON.stringify({
  runs: runs.length, copies: runs[0].copies, source_mb: runs[0].source_mb,
  median_mb_per_s: median("mb_per_s"), mb_per_s: runs.map((r) => r.mb_per_s),
  median_with_index_s: whole, with_index_mb_per_s: +(runs[0].source_mb / whole).toFixed(1),
  with_index_s: runs.map((r) => r.with_index_s),
  books_peak_rss_mb: Math.max(...runs.map((r) => r.books_peak_rss_mb)),
  peak_rss_mb: Math.max(...runs.map((r) => r.peak_rss_mb)),
}));
' "$ALL"
