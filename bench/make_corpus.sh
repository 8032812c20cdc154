#!/usr/bin/env bash
# Builds the benchmark corpus of TXT books.
#
#   bench/make_corpus.sh OUT_DIR [--copies K]
#
# Installs the source data (npm packages chinese-poetry and opencc) into a
# cache folder once, then runs make_corpus.mjs, which writes
#   OUT_DIR/books/...          the books (mixed UTF-8, UTF-8 BOM, UTF-16, GB18030, Big5)
#   OUT_DIR/variants.txt       variant-character table
#   OUT_DIR/books-xK/copyN/... K hard-linked copies of the books, when K > 1
# and prints a JSON summary.  A second run with the same parameters does nothing.
#
# Environment:
#   QUILLORA_BENCH_CACHE   cache root (default $HOME/.cache/quillora-bench)
#   NODE                   node binary (default: node on PATH, else /usr/bin/node)
set -euo pipefail

POETRY_PKG="chinese-poetry@2.0.1"
# 1.3.1 still ships JPVariants.txt next to the TS/ST/TW/HK character tables.
OPENCC_PKG="opencc@1.3.1"

usage() {
  echo "usage: $0 OUT_DIR [--copies K]" >&2
  exit 2
}

out=""
copies=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --copies) [[ $# -ge 2 ]] || usage; copies="$2"; shift 2 ;;
    --copies=*) copies="${1#--copies=}"; shift ;;
    -h|--help) usage ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) [[ -z "$out" ]] || usage; out="$1"; shift ;;
  esac
done
[[ -n "$out" ]] || usage
[[ "$copies" =~ ^[1-9][0-9]*$ ]] || { echo "--copies must be a positive integer" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
node_bin="${NODE:-$(command -v node || echo /usr/bin/node)}"
for tool in "$node_bin" npm iconv; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_corpus: '$tool' not found" >&2; exit 1; }
done

cache_root="${QUILLORA_BENCH_CACHE:-${HOME:-/tmp}/.cache/quillora-bench}"
npm_dir="$cache_root/npm"

pkg_version() { # dir -> version or empty
  "$node_bin" -e 'try{process.stdout.write(require(process.argv[1]+"/package.json").version)}catch{}' "$1"
}

if [[ "$(pkg_version "$npm_dir/node_modules/chinese-poetry")" != "${POETRY_PKG#*@}" ||
      "$(pkg_version "$npm_dir/node_modules/opencc")" != "${OPENCC_PKG#*@}" ]]; then
  echo "make_corpus: installing $POETRY_PKG $OPENCC_PKG into $npm_dir" >&2
  mkdir -p "$npm_dir"
  # Only the data files are needed: no native build of the opencc addon.
  npm install --no-save --no-audit --no-fund --ignore-scripts --loglevel=error \
    --prefix "$npm_dir" "$POETRY_PKG" "$OPENCC_PKG" >&2
fi

exec "$node_bin" "$here/make_corpus.mjs" --out "$out" --npm-dir "$npm_dir" --copies "$copies"
