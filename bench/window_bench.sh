#!/usr/bin/env bash
# Window benchmark: builds a Release quillora-cli and window_bench, and
# measures the window from outside against its targets:
#   import   the folder import of the corpus through the window against
#            `quillora-cli import` of the same folder, runs interleaved on
#            fresh copies of one mapped empty library, and the longest
#            freeze of the UI thread meanwhile;
#   tree     refreshes of the library tree of the fivefold library;
#   startup  starts of the window over the fivefold library;
#   reading  the reading pane over two generated books: a book of about
#            5 MB in 80,000 lines opened at a hit (text shown and the hit
#            centred), the step to the next hit in it, and a book of one
#            line of two million characters opened.
#   results  fillings of the results list with 100,000 synthetic hits
#            (1,000 shown) until the list is painted;
#   titles   title searches on the tab "搜书" over 50,000 book names, from
#            Return to the table shown: a title of 2,000 books (史记, which
#            the map joins with 史記) and one word of every name (卷);
#   export   exports of the 100,000 held hits of a phrase found in every
#            line of 25 generated books: the time and the growth of the
#            window's memory against the file's size.
# Prints every run, then one line per figure with its target and PASS or
# FAIL; window_bench_report.mjs judges.
#
#   bench/window_bench.sh [--runs N] [--only import|tree|startup|reading|results|titles|export] [--platform xcb|offscreen] [--rebuild]
#
# --runs N      runs of each import and of the start (default 5); the tree
#               is refreshed, and the reading pane measured, 2N-1 times
# --only F      measure one figure only
# --platform P  xcb (default: a private Xvfb) or offscreen
# --rebuild     imports the cached libraries again (after a change of the
#               stored format)
#
# The fivefold library is imported once by import_bench.sh and kept under
# the cache folder (bench_lib.sh); the window works on a scratch copy.
# Exits 1 when a target is missed. Environment: QUILLORA_BENCH_CACHE (cache
# root, default $HOME/.cache/quillora-bench), QUILLORA_CORPUS (see
# import_bench.sh), JOBS (build jobs, default 2), QUILLORA_BENCH_BUILD (the
# Release build folder, default build/release), QUILLORA_SQLITE_DIR (see
# scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=5
ONLY=""
PLATFORM=xcb
REBUILD=0
while (($#)); do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --only) ONLY="$2"; shift 2 ;;
    --platform) PLATFORM="$2"; shift 2 ;;
    --rebuild) REBUILD=1; shift ;;
    *) echo "usage: $0 [--runs N] [--only import|tree|startup|reading|results|titles|export] [--platform xcb|offscreen] [--rebuild]" >&2; exit 2 ;;
  esac
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "--runs must be a positive integer" >&2; exit 2; }
[[ -z "$ONLY" || "$ONLY" =~ ^(import|tree|startup|reading|results|titles|export)$ ]] || { echo "--only takes import, tree, startup, reading, results, titles or export" >&2; exit 2; }
[[ "$PLATFORM" == xcb || "$PLATFORM" == offscreen ]] || { echo "--platform takes xcb or offscreen" >&2; exit 2; }
wanted() { [[ -z "$ONLY" || "$ONLY" == "$1" ]]; }

command -v /usr/bin/time >/dev/null || { apt-get update -qq && apt-get install -y -qq time; }
scripts/install_deps.sh build
if [[ "$PLATFORM" == xcb ]] && ! command -v Xvfb >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb
fi
BUILD=${QUILLORA_BENCH_BUILD:-build/release}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target quillora-cli window_bench >/dev/null
CLI=$(realpath "$BUILD")/tools/quillora-cli
BENCH=$(realpath "$BUILD")/bench/window_bench

CACHE=${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}
CORPUS=${QUILLORA_CORPUS:-$CACHE/corpus}
source bench/bench_lib.sh

make_scratch window-bench

[[ "$PLATFORM" == xcb ]] && start_xvfb window_bench "$SCRATCH"
export QT_QPA_PLATFORM=$PLATFORM
# Qt's complaints about the bare display go to a log of their own.
LOG="$SCRATCH/window.log"

# Other work on the machine slows every figure: its load is reported.
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
RESULTS="$SCRATCH/results.jsonl"
: >"$RESULTS"
# record FIGURE JSON appends one measurement to the results.
record() { node -e 'const [f, j] = process.argv.slice(1); console.log(JSON.stringify({figure: f, ...JSON.parse(j)}))' "$1" "$2" >>"$RESULTS"; }

if wanted import; then
  bench/make_corpus.sh "$CORPUS" >&2
  SRC="$CORPUS/books"
  # Every import starts from a copy of one empty library that holds the
  # variant map, with the corpus read once so that every run starts equally
  # warm.
  mkdir -p "$SCRATCH/mapped"
  "$CLI" --data "$SCRATCH/mapped" map "$CORPUS/variants.txt" >/dev/null
  find "$SRC" -type f -iname '*.txt' -exec cat {} + >/dev/null
  fresh() { rm -rf "$SCRATCH/run"; cp -r "$SCRATCH/mapped" "$SCRATCH/run"; }

  # The CLI's time runs from the start of the process to its end; its CPU
  # time (user and system) is compared with the window process's during
  # its import.
  cli_run() {
    fresh
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -f '%U %S' -o "$SCRATCH/cli.cpu" "$CLI" --data "$SCRATCH/run" import "$SRC" >"$SCRATCH/cli.json" 2>/dev/null
    t1=$EPOCHREALTIME
    grep -q '"failed": 0' "$SCRATCH/cli.json" || { echo "window_bench: the CLI import failed" >&2; cat "$SCRATCH/cli.json" >&2; exit 1; }
    record import_cli "$(awk -v a="$t0" -v b="$t1" '{ c = $1 + $2 } END { printf "{\"import_ms\": %.1f, \"cpu_ms\": %.0f}", (b - a) * 1000, c * 1000 }' "$SCRATCH/cli.cpu")"
  }
  window_run() {
    fresh
    record import_window "$("$BENCH" import "$SCRATCH/run" "$SRC" 2>>"$LOG")"
  }
  # Interleaved, the first of each pair alternating, so that a drift of the
  # machine's speed weighs on both alike.
  for ((i = 1; i <= RUNS; i++)); do
    echo "window_bench: import run $i of $RUNS" >&2
    if ((i % 2)); then cli_run; window_run; else window_run; cli_run; fi
  done
fi

if wanted tree || wanted startup; then
  src=$(cached_library window_bench 5)
  lib="$SCRATCH/x5"
  mkdir -p "$lib"
  cp "$src/library.db" "$src/library_grams.db" "$lib/"
  [[ -s "$src/library.db-wal" ]] && cp "$src/library.db-wal" "$lib/"
  cat "$lib/library.db" >/dev/null

  # A first start outside the count settles whatever a first start on the
  # copy does (the write-ahead log, the check of the cleaned texts).
  echo "window_bench: a first start over the fivefold library" >&2
  "$BENCH" startup "$lib" >/dev/null 2>>"$LOG"

  if wanted tree; then
    echo "window_bench: library tree of the fivefold library" >&2
    record tree "$("$BENCH" tree "$lib" $((2 * RUNS - 1)) 2>>"$LOG")"
  fi
  if wanted startup; then
    for ((i = 1; i <= RUNS; i++)); do
      echo "window_bench: start $i of $RUNS" >&2
      t0=$EPOCHREALTIME
      record startup "$(QUILLORA_BENCH_T0_US=${t0//[.,]/} "$BENCH" startup "$lib" 2>>"$LOG")"
    done
  fi
fi

if wanted reading; then
  # big.txt: 80,000 lines of 21 characters drawn from 2000 ideographs, about
  # 5 MB, with the phrase of window_bench's reading mode (characters the
  # draw never gives) in lines 60,000 and 60,500; oneline.txt: one line of
  # two million such characters.
  lib="$SCRATCH/reading"
  mkdir -p "$lib/src"
  node - "$lib/src" <<'JS'
const fs = require('node:fs');
const dir = process.argv.at(-1);
const chars = require(`${process.cwd()}/bench/random_ideographs.js`)(12345);
const lines = [];
for (let k = 0; k < 80000; k++) lines.push(chars(21));
for (const at of [60000, 60500]) lines[at] = lines[at].slice(0, 8) + '鼠鼢鼣鼤鼥鼦' + lines[at].slice(14);
fs.writeFileSync(`${dir}/big.txt`, lines.join('\n'));
fs.writeFileSync(`${dir}/oneline.txt`, chars(2000000));
JS
  printf '國\t国\n' >"$SCRATCH/variants.txt"
  "$CLI" --data "$lib" map "$SCRATCH/variants.txt" >/dev/null
  "$CLI" --data "$lib" import "$lib/src" >/dev/null
  echo "window_bench: the reading pane" >&2
  record reading "$("$BENCH" reading "$lib" $((2 * RUNS - 1)) 2>>"$LOG")"
fi

if wanted results; then
  # The list does not read the library: the window runs over an empty one.
  echo "window_bench: results list with 100,000 hits" >&2
  mkdir -p "$SCRATCH/empty"
  record results "$("$BENCH" results "$SCRATCH/empty" $((2 * RUNS - 1)) 2>>"$LOG")"
fi

if wanted titles; then
  # 50,000 one-line books named after 50 titles, 1,000 volumes each, half
  # of the titles in traditional and half in simplified characters, some
  # names with a character above U+FFFF; imported once and kept.
  lib="$CACHE/library-titles50k"
  if ((REBUILD)) || [[ ! -f "$lib/.complete" ]]; then
    echo "window_bench: importing 50,000 small books into $lib" >&2
    rm -rf "$lib" "$SCRATCH/titles-src"
    mkdir -p "$lib" "$SCRATCH/titles-src"
    node - "$SCRATCH/titles-src" "$lib/variants.txt" <<'JS'
const fs = require('node:fs');
const [dir, table] = process.argv.slice(-2);
const titles = ['史記', '史记', '漢書', '汉书', '後漢書', '三國志', '三国志', '資治通鑑', '资治通鉴', '詩經', '诗经',
  '楚辭', '楚辞', '論語', '论语', '孟子', '莊子', '庄子', '老子', '荀子', '韓非子', '韩非子', '呂氏春秋', '淮南子',
  '說文解字', '说文解字', '爾雅', '尔雅', '文心雕龍', '文选', '全唐詩', '全唐诗', '宋詞', '宋词', '太平御覽',
  '太平广记', '冊府元龜', '永樂大典', '四庫全書', '古今圖書集成', '水經注', '水经注', '齊民要術', '夢溪筆談',
  '梦溪笔谈', '本草綱目', '天工開物', '徐霞客遊記', '世說新語', '世说新语'];
titles.forEach((t, i) => {
  const folder = `${dir}/部${i % 7}/${t}`;
  fs.mkdirSync(folder, { recursive: true });
  for (let k = 1; k <= 1000; k++) {
    const odd = k % 97 === 0 ? '𠀀' : '';
    fs.writeFileSync(`${folder}/${t}${odd}卷${String(k).padStart(4, '0')}.txt`, `${t}第${k}
`);
  }
});
const pairs = ['記记', '漢汉', '國国', '資资', '鑑鉴', '詩诗', '經经', '辭辞', '論论', '語语', '莊庄', '韓韩', '說说',
  '爾尔', '龍龙', '選选', '詞词', '覽览', '廣广', '龜龟', '樂乐', '庫库', '書书', '圖图', '齊齐', '術术', '夢梦',
  '筆笔', '綱纲', '開开', '遊游', '後后'];
fs.writeFileSync(table, pairs.map((p) => `${p[0]}\t${p[1]}\n`).join(''));
JS
    "$CLI" --data "$lib" map "$lib/variants.txt" >/dev/null
    "$CLI" --data "$lib" import "$SCRATCH/titles-src" >/dev/null
    rm -rf "$SCRATCH/titles-src"
    touch "$lib/.complete"
  fi
  mkdir -p "$SCRATCH/titles"
  cp "$lib/library.db" "$SCRATCH/titles/"
  [[ -s "$lib/library.db-wal" ]] && cp "$lib/library.db-wal" "$SCRATCH/titles/"
  echo "window_bench: title searches over 50,000 names" >&2
  record titles "$("$BENCH" titles "$SCRATCH/titles" 史记 卷 --repeat $((2 * RUNS - 1)) 2>>"$LOG")"
fi

if wanted export; then
  # 25 books of 4,400 lines of about 26 characters: the phrase 天地 in every
  # line but every 20th, where it runs across the line break instead;
  # 110,000 hits, of which the search holds 100,000.
  lib="$SCRATCH/export"
  mkdir -p "$lib/src"
  node - "$lib/src" <<'JS'
const fs = require('node:fs');
const dir = process.argv.at(-1);
const chars = require(`${process.cwd()}/bench/random_ideographs.js`)(4242);
const next = chars.next;
for (let b = 1; b <= 25; b++) {
  const lines = [];
  for (let k = 0; k < 4400; k++) {
    const body = chars(24);
    const at = next() % 20;
    let line = k % 20 === 19 ? body + '天' : body.slice(0, at) + '天地' + body.slice(at);
    if (k % 20 === 0 && k > 0) line = '地' + line;
    lines.push(line);
  }
  fs.mkdirSync(`${dir}/卷${b % 5}`, { recursive: true });
  fs.writeFileSync(`${dir}/卷${b % 5}/導出書${String(b).padStart(2, '0')}.txt`, lines.join('\n'));
}
JS
  printf '國\t国\n' >"$SCRATCH/variants.txt"
  "$CLI" --data "$lib" map "$SCRATCH/variants.txt" >/dev/null
  "$CLI" --data "$lib" import "$lib/src" >/dev/null
  echo "window_bench: export of 100,000 held hits" >&2
  record export "$("$BENCH" export "$lib" "$SCRATCH/export.tsv" $((2 * RUNS - 1)) 2>>"$LOG")"
fi

mkdir -p "$CACHE"
cp "$RESULTS" "$CACHE/window-results.jsonl"
echo "window_bench: raw results in $CACHE/window-results.jsonl" >&2
echo "window_bench: load average before $LOAD_BEFORE, after $(cut -d' ' -f1-3 /proc/loadavg)" >&2
node bench/window_bench_report.mjs "$RESULTS"
