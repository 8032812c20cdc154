#!/usr/bin/env bash
# Regenerates engine/text/cjk_tables.inc, the GB18030 and plain Big5 tables the
# engine decodes with, from the iconv of this machine (GNU libc: GB18030 as
# its 2022 edition, with the four-byte codes of the BMP; Big5 limited to the
# ranges A140-A3BF, A440-C67E and C940-F9D5).
#
# The engine never calls iconv: it decodes through this table on every
# platform, so Linux and Windows builds decode byte for byte alike. The
# generated file is committed (about 150 KB of run-length lists, expanded
# in memory on first use), so a build, and a cross build for Windows in
# particular, needs neither this script nor an iconv on the build machine.
# The engine tests compare the compiled tables with the system iconv code by
# code, so a drift between the two is caught wherever the tests run on Linux.
#
# Usage:
#   scripts/gen_cjk_tables.sh           # rewrite engine/text/cjk_tables.inc
#   scripts/gen_cjk_tables.sh --check   # exit 1 if the committed file is stale
#
# Environment:
#   CXX   the host C++ compiler that builds the generator (default c++)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$root/engine/text/cjk_tables.inc"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quillora-cjk.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

"${CXX:-c++}" -std=c++17 -O2 -o "$scratch/gen_cjk_tables" "$here/gen_cjk_tables.cpp"
"$scratch/gen_cjk_tables" "$scratch/cjk_tables.inc"

if [[ "$check" -eq 1 ]]; then
  if cmp -s "$scratch/cjk_tables.inc" "$out"; then
    echo "gen_cjk_tables: $out is up to date" >&2
  else
    echo "gen_cjk_tables: $out differs from this machine's iconv" >&2
    diff -u "$out" "$scratch/cjk_tables.inc" | head -40 >&2 || true
    exit 1
  fi
else
  cp "$scratch/cjk_tables.inc" "$out"
fi
