#!/usr/bin/env bash
# Start-up time of the window, measured from outside: milliseconds from the
# start of the process until the window titled QuilloraV2.3 is mapped, under
# a private Xvfb. Not part of ctest; run it on a Release build.
#
#   tests/app/measure_startup.sh build/release/app/quillora [library.db] [runs]
#
# The program keeps its library beside itself, so it is copied into a scratch
# folder, with a copy of library.db when one is given (empty library
# otherwise). Prints the sorted times and the median. Needs xvfb and xdotool.
set -euo pipefail

exe=$(realpath "$1")
db=${2:-}
runs=${3:-9}

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$exe" "$work/quillora"
[[ -n "$db" ]] && cp "$db" "$work/library.db"

# Xvfb chooses a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Milliseconds until the window is mapped; fails when quillora ends first or
# nothing appears within 20 s. xdotool's own --sync polls only twice a second,
# too coarse for this.
start_once() {
  local t0 t1 pid
  t0=$(date +%s%N)
  "$work/quillora" >>"$work/log" 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^QuilloraV2\.3$' >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || (( ($(date +%s%N) - t0) / 1000000 > 20000 )); then
      echo "no window appeared; quillora said:" >&2
      cat "$work/log" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.005
  done
  t1=$(date +%s%N)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}

# A first start outside the count creates the schema of an empty library.
start_once >/dev/null

times=()
for _ in $(seq "$runs"); do
  times+=("$(start_once)")
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up (ms): ${sorted[*]}"
echo "median: ${sorted[$((${#sorted[@]} / 2))]} ms"
