#!/usr/bin/env bash
# Long-line and long-list benchmark: builds a Release quillora-cli and
# window_bench, and measures the window against two targets:
#   longline  a book of one line of about 30 MB (ten million characters)
#             opened from the tree: the time until its text is painted
#             (target: under 1 s), the longest wait between two events in
#             the 2 s after (target: under 100 ms), the longest during tab
#             clicks and while stepping through the hits inside the line;
#   extend    the results list extended 1,000 rows at a time over 100,000
#             held hits: the time of the extension to 100,000 rows until it
#             is painted (target: under 300 ms).
#
#   bench/long_line_bench.sh [--runs N] [--only longline|extend] [--platform xcb|offscreen] [--mb M]
#
# Environment: QUILLORA_BENCH_BUILD (the Release build folder, default
# build/release), JOBS (build jobs, default 2), QUILLORA_SQLITE_DIR (see
# scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=3
ONLY=""
PLATFORM=xcb
MB=30
while (($#)); do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --only) ONLY="$2"; shift 2 ;;
    --platform) PLATFORM="$2"; shift 2 ;;
    --mb) MB="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--only longline|extend] [--platform xcb|offscreen] [--mb M]" >&2; exit 2 ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ && "$MB" =~ ^[1-9][0-9]*$ ]] || { echo "--runs and --mb take positive integers" >&2; exit 2; }
[[ -z "$ONLY" || "$ONLY" =~ ^(longline|extend)$ ]] || { echo "--only takes longline or extend" >&2; exit 2; }
[[ "$PLATFORM" == xcb || "$PLATFORM" == offscreen ]] || { echo "--platform takes xcb or offscreen" >&2; exit 2; }
wanted() { [[ -z "$ONLY" || "$ONLY" == "$1" ]]; }

scripts/install_deps.sh build
BUILD=${QUILLORA_BENCH_BUILD:-build/release}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target quillora-cli window_bench >/dev/null
CLI=$(realpath "$BUILD")/tools/quillora-cli
BENCH=$(realpath "$BUILD")/bench/window_bench

source bench/bench_lib.sh
make_scratch long-line-bench
[[ "$PLATFORM" == xcb ]] && start_xvfb long_line_bench "$SCRATCH"
export QT_QPA_PLATFORM=$PLATFORM
LOG="$SCRATCH/window.log"

# A mapped library with one book: a single line of common characters with
# the phrase window_bench looks for near its start, middle and end.
LIB="$SCRATCH/lib"
mkdir -p "$LIB" "$SCRATCH/src"
printf '國\t国\n學\t学\n' >"$SCRATCH/variants.txt"
"$CLI" --data "$LIB" map "$SCRATCH/variants.txt" >/dev/null
python3 - "$SCRATCH/src/oneline.txt" "$MB" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
pool = "天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜金生麗水玉出崑岡，。、；"
rng = random.Random(25)
chars = mb * 1000 * 1000 // 3
text = [rng.choice(pool) for _ in range(chars)]
for at in (chars // 50, chars // 2, chars - chars // 50):
    text[at:at + 6] = list("鼠鼢鼣鼤鼥鼦")
with open(path, "w", encoding="utf-8") as f:
    f.write("".join(text))
PY
"$CLI" --data "$LIB" import "$SCRATCH/src/oneline.txt" >/dev/null
echo "long_line_bench: a book of $(stat -c %s "$SCRATCH/src/oneline.txt") bytes in one line" >&2

status=0
if wanted longline; then
  out=$("$BENCH" longline "$LIB" "$RUNS" 2>>"$LOG")
  echo "$out"
  node -e '
    const r = JSON.parse(process.argv[1]);
    const worst = (k) => Math.max(...r.runs.map((x) => x[k]));
    const lines = [
      ["open_ms", worst("open_ms"), 1000],
      ["max_gap_after_ms", worst("max_gap_after_ms"), 100],
      ["tab_click_max_gap_ms", worst("tab_click_max_gap_ms"), 100],
      ["hit_step_max_gap_ms", worst("hit_step_max_gap_ms"), 100],
    ];
    let ok = true;
    for (const [k, v, t] of lines) { const pass = v < t; ok &&= pass; console.log(`${k} ${v.toFixed(1)} (target < ${t}) ${pass ? "PASS" : "FAIL"}`); }
    console.log(`open_call_cpu_ms ${worst("open_call_cpu_ms").toFixed(1)} (the UI thread'"'"'s own processor time; load: '"$(cut -d' ' -f1-3 /proc/loadavg)"')`);
    console.log(`rss_peak_growth_mb ${(r.rss_peak_growth_bytes / 1048576).toFixed(0)}`);
    process.exit(ok ? 0 : 1);' "$out" || status=1
fi
if wanted extend; then
  out=$("$BENCH" extend "$LIB" "$RUNS" 2>>"$LOG")
  echo "$out"
  node -e '
    const r = JSON.parse(process.argv[1]);
    const v = Math.max(...r.runs.map((x) => x.last_extend_ms));
    const pass = v < 300;
    console.log(`last_extend_ms ${v.toFixed(1)} (target < 300) ${pass ? "PASS" : "FAIL"}`);
    console.log(`slowest_extend_ms ${Math.max(...r.runs.map((x) => x.slowest_extend_ms)).toFixed(1)}`);
    process.exit(pass ? 0 : 1);' "$out" || status=1
fi
exit $status
