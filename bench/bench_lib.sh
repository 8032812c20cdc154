# Shared by the benchmarks; sourced, not run.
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

# make_scratch NAME makes the scratch directory SCRATCH and removes it at
# exit, together with the Xvfb that start_xvfb started, if any.
make_scratch() {
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  XVFB_PID=""
  trap '[[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$SCRATCH"' EXIT
}

# start_xvfb NAME DIR starts a private Xvfb on a free display, waits until it
# takes clients and exports DISPLAY; its pid goes to XVFB_PID (the caller
# kills it). DIR receives the display number; NAME labels the error.
start_xvfb() {
  local name=$1 dir=$2
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 200); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
  [[ -s "$dir/display" ]] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$dir/display")"
}
