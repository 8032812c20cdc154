# Shared by the search and bigram index benchmarks; sourced, not run.
#
# cached_library NAME COPIES prints the folder of the corpus copied COPIES
# times, imported once under $CACHE by import_bench.sh and kept there
# (again when $REBUILD is 1); .complete marks an import that ran to its end.
# NAME labels the progress line.
cached_library() {
  local name=$1 copies=$2 dir="$CACHE/library-x$2"
  if ((REBUILD)) || [[ ! -f "$dir/.complete" || ! -f "$dir/library.db" ]]; then
    echo "$name: importing the corpus x$copies into $dir" >&2
    rm -f "$dir/.complete"
    bench/import_bench.sh --copies "$copies" --keep "$dir" >&2
    touch "$dir/.complete"
  fi
  echo "$dir"
}
