#!/usr/bin/env bash
# Bigram index benchmark: builds a Release quillora-cli, makes sure the single
# and the fivefold poetry libraries exist (imported once by import_bench.sh
# and kept under the cache folder), copies each library.db to a scratch
# folder (the cached libraries stay as they are) and times `grams build` on
# both, reporting seconds, peak memory and the size of library_grams.db.
# Then, on the single library, 10 more books are imported and `grams update`
# is timed from the index as it stood before that import.
#
#   bench/grams_bench.sh [--only x1|x5] [--rebuild]
#
# --only L     benchmark only the single (x1) or the fivefold (x5) library
# --rebuild    imports the libraries again (after a change of the stored format)
#
# Targets: the build of x1 under 20 s; the build of x5 at most 1.5 times
# five builds of x1 (linear in the library's size); the update under 2 s.
# Exits 1 when one is missed. Environment: QUILLORA_BENCH_CACHE (cache root,
# default $HOME/.cache/quillora-bench), QUILLORA_CORPUS (see import_bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

ONLY=""
REBUILD=0
while (($#)); do
  case "$1" in
    --only) ONLY="$2"; shift 2 ;;
    --rebuild) REBUILD=1; shift ;;
    *) echo "usage: $0 [--only x1|x5] [--rebuild]" >&2; exit 2 ;;
  esac
done
[[ -z "$ONLY" || "$ONLY" == x1 || "$ONLY" == x5 ]] || { echo "--only takes x1 or x5" >&2; exit 2; }

command -v /usr/bin/time >/dev/null || { apt-get update -qq && apt-get install -y -qq time; }
scripts/install_deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target quillora-cli >/dev/null
CLI=$PWD/build/release/tools/quillora-cli

CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
CORPUS=${QUILLORA_CORPUS:-$HOME/.cache/quillora-bench/corpus}

source bench/bench_lib.sh

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/grams-bench.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
books() { "$CLI" --data "$1" stats 2>/dev/null | sed -n 's/^{"books": \([0-9]*\),.*/\1/p'; }

# Runs quillora-cli on data folder $1 with the rest as arguments; prints the
# seconds and leaves stdout in $1/.out and the peak RSS (KiB) in $1/.rss.
timed() {
  local data=$1; shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%M' -o "$data/.rss" "$CLI" --data "$data" "$@" >"$data/.out" 2>/dev/null
  t1=$(now)
  secs "$t0" "$t1"
}

FAILED=0
declare -A BUILD_S

for label in x1 x5; do
  [[ -z "$ONLY" || "$ONLY" == "$label" ]] || continue
  src=$(cached_library grams_bench "${label#x}")
  data="$SCRATCH/$label"
  mkdir -p "$data"
  cp "$src/library.db" "$data/"
  [[ -s "$src/library.db-wal" ]] && cp "$src/library.db-wal" "$data/"
  # Read the library once so that every run starts equally warm.
  cat "$data/library.db" >/dev/null

  echo "grams_bench: grams build on $label" >&2
  s=$(timed "$data" grams build)
  BUILD_S[$label]=$s
  ready=$(grep -c '"ready": true' "$data/.out" || true)
  size=$(stat -c %s "$data/library_grams.db")
  printf '{"library": "%s", "books": %s, "build_s": %s, "index_mb": %.1f, "peak_rss_mb": %d, "ready": %s}\n' \
    "$label" "$(books "$data")" "$s" "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" \
    "$(($(tail -1 "$data/.rss") / 1024))" "$([[ $ready == 1 ]] && echo true || echo false)"
  [[ $ready == 1 ]] || { echo "grams_bench: the index of $label is not ready" >&2; FAILED=1; }

  if [[ $label == x1 ]]; then
    awk -v s="$s" 'BEGIN { exit !(s < 20) }' || { echo "grams_bench: x1 build ${s}s, target < 20 s" >&2; FAILED=1; }

    # 10 books the library does not hold yet: corpus files under new paths.
    mkdir -p "$data/new"
    mapfile -t extra < <(find "$CORPUS/books" -type f -iname '*.txt' | sort | head -10)
    for i in "${!extra[@]}"; do cp "${extra[$i]}" "$data/new/extra-$i.txt"; done
    cp "$data/library_grams.db" "$SCRATCH/before.db"
    "$CLI" --data "$data" import --folder extra "$data/new" >/dev/null 2>&1
    # The import brought the index up to date itself; put back the index as
    # it was before, so that the update below has the 10 books to add.
    rm -f "$data/library_grams.db-wal" "$data/library_grams.db-shm"
    cp "$SCRATCH/before.db" "$data/library_grams.db"
    timed "$data" grams ready >/dev/null
    grep -q '"ready": false' "$data/.out" || { echo "grams_bench: index unexpectedly ready before the update" >&2; FAILED=1; }

    echo "grams_bench: grams update on x1 + 10 books" >&2
    s=$(timed "$data" grams update)
    ready=$(grep -c '"ready": true' "$data/.out" || true)
    printf '{"library": "x1+10", "books": %s, "update_s": %s, "ready": %s}\n' "$(books "$data")" "$s" \
      "$([[ $ready == 1 ]] && echo true || echo false)"
    [[ $ready == 1 ]] || { echo "grams_bench: the updated index is not ready" >&2; FAILED=1; }
    awk -v s="$s" 'BEGIN { exit !(s < 2) }' || { echo "grams_bench: update ${s}s, target < 2 s" >&2; FAILED=1; }
  fi
  rm -rf "$data"
done

if [[ -n "${BUILD_S[x1]:-}" && -n "${BUILD_S[x5]:-}" ]]; then
  ratio=$(awk -v a="${BUILD_S[x1]}" -v b="${BUILD_S[x5]}" 'BEGIN { printf "%.2f", b / (5 * a) }')
  printf '{"x5_over_5x1": %s}\n' "$ratio"
  awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "grams_bench: x5 build is ${ratio} times five x1 builds, target <= 1.5" >&2; FAILED=1; }
fi
exit $FAILED
