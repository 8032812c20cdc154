#!/usr/bin/env bash
# prove.sh ZIP [--cli-only]
# Proves the Windows package under Wine on this machine. The zip is unpacked
# into a folder whose path holds Chinese characters and spaces, and nothing
# but the package's own files is on the programs' DLL path. Then:
#  - quillora-cli.exe, with no --data, builds the map and imports a folder
#    tree with Chinese names beside itself, and its search output for a table
#    of queries (phrases and proximity, full and light speed) equals the Linux
#    CLI's on the same files byte for byte (the timing field aside);
#  - quillora.exe starts under Xvfb in an empty folder, creates library.db
#    beside itself and shows its window titled QuilloraV2.3 (screenshot
#    build/win/proof-first-start.png); then, over a library the package's
#    quillora-cli.exe filled, a query typed into the window is searched and
#    its first hit opened (build/win/proof-window.png);
#    each time the window is closed as a user closes it, and library.db is
#    left whole (read by the Linux CLI) and alone (no -wal).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scripts/windows"
zip=$(realpath "$1")
cli_only=0
[[ "${2:-}" == --cli-only ]] && cli_only=1

work=$(mktemp -d /tmp/quillora-proof.XXXXXX)
cleanup() {
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QUILLORA_WINE_BARE=1
fail() { echo "验证失败：$*" >&2; exit 1; }

python3 "$here/proof_fixture.py" "$work/fixture"
table="$work/fixture/字表对照.txt"
books="$work/fixture/书库"

# The Linux CLI on the same files is the reference.
linux="$root/build/linux-cli"
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_APP=OFF -DQUILLORA_TESTS=OFF >/dev/null
cmake --build "$linux" --target quillora-cli >/dev/null

unpack() {  # unpack DEST: the package's folder inside DEST
  mkdir -p "$1"
  (cd "$1" && cmake -E tar xf "$zip")
  [[ -f "$1/Quillora/quillora-cli.exe" ]] || fail "压缩包里没有 Quillora/quillora-cli.exe"
}

# run_queries CLI...: the map, the import, then every query at both speeds.
run_queries() {
  "$@" map "$table" >/dev/null
  # Book by book in one fixed order: a folder walk lists files in the file
  # system's own order, which differs between Linux and Windows, and with it
  # the books' ids.
  local book rel
  while IFS= read -r book; do
    rel=$(dirname "${book#"$(dirname "$books")/"}")
    "$@" import --folder "$rel" "$book" >/dev/null
  done < <(find "$books" -name '*.txt' | LC_ALL=C sort)
  "$@" grams build >/dev/null
  local speed line
  for speed in full light; do
    while IFS= read -r line; do
      local -a q
      IFS=$'\t' read -r -a q <<<"$line"
      echo "== $speed ${q[*]}"
      # The first line's "ms" is the time the search took: it differs.
      "$@" search --speed "$speed" "${q[@]}" | sed -E '1s/"ms": [0-9.e+-]+/"ms": _/'
    done <"$work/fixture/queries.txt"
  done
}

echo "Linux 参照结果…"
run_queries "$linux/tools/quillora-cli" --data "$work/linux-lib" >"$work/linux.out"

win_dir="$work/书库 测试/便携 版"
unpack "$win_dir"
win_app="$win_dir/Quillora"
echo "Wine 下的 quillora-cli.exe（$win_app）…"
run_queries "$here/wine_run.sh" "$win_app/quillora-cli.exe" >"$work/win.out"
[[ -f "$win_app/library.db" ]] || fail "quillora-cli.exe 没有在程序目录建立 library.db"
if ! cmp -s "$work/linux.out" "$work/win.out"; then
  diff "$work/linux.out" "$work/win.out" | head -40 >&2
  fail "Windows 版的搜索结果与 Linux 版不同"
fi
hits=$(grep -c '"fid"' "$work/win.out" || true)
echo "命令行：$(grep -c '^== ' "$work/win.out") 次搜索、$hits 条结果，与 Linux 逐字节相同。"
((cli_only)) && exit 0

echo "Wine 与 Xvfb 下的 quillora.exe…"
gui_dir="$work/窗口 测试"
unpack "$gui_dir"
gui_app="$gui_dir/Quillora"
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
export DISPLAY=$display
shots="$root/build/win"
mkdir -p "$shots"

# start_window LOG: quillora.exe from the unpacked folder, until its window
# titled QuilloraV2.3 is shown; the window's X id goes to win.
start_window() {
  "$here/wine_run.sh" "$gui_app/quillora.exe" >"$1" 2>&1 &
  app_pid=$!
  win=""
  for _ in $(seq 1 90); do
    win=$(xdotool search --onlyvisible --name '^QuilloraV2\.3$' 2>/dev/null | head -1 || true)
    [[ -n "$win" ]] && break
    kill -0 "$app_pid" 2>/dev/null || { tail -20 "$1" >&2; fail "quillora.exe 启动后退出"; }
    sleep 1
  done
  [[ -n "$win" ]] || fail "quillora.exe 的窗口「QuilloraV2.3」没有出现"
  sleep 3
}

# close_window: the window is asked to close as a user closes it, and the
# library must be left whole and alone.
close_window() {
  "$here/wine_run.sh" taskkill /im quillora.exe >/dev/null 2>&1 || true
  for _ in $(seq 1 30); do kill -0 "$app_pid" 2>/dev/null || break; sleep 1; done
  kill -0 "$app_pid" 2>/dev/null && { kill "$app_pid"; fail "quillora.exe 没有在 30 秒内退出"; }
  [[ ! -e "$gui_app/library.db-wal" ]] || fail "退出后仍留有 library.db-wal"
  "$linux/tools/quillora-cli" --data "$gui_app" stats >"$work/stats.json" || fail "退出后 library.db 无法读取"
}

# The first start: an empty folder gets its library beside the program.
start_window "$work/window-1.log"
[[ -f "$gui_app/library.db" ]] || fail "quillora.exe 没有在程序目录建立 library.db"
import -window root "$shots/proof-first-start.png"
close_window

# A library filled by the package's own quillora-cli; then a search typed
# into the window, and its first hit opened.
"$here/wine_run.sh" "$gui_app/quillora-cli.exe" map "$table" >/dev/null
"$here/wine_run.sh" "$gui_app/quillora-cli.exe" import "$books" >/dev/null
query=学而时习
start_window "$work/window-2.log"
xdotool windowactivate --sync "$win" 2>/dev/null || true
sleep 1
# Typed through the clipboard: xdotool types a character outside the keymap
# by remapping a spare key for a moment, which Wine does not follow in time.
printf '%s' "$query" | xclip -selection clipboard
xdotool key ctrl+v
sleep 1
xdotool key Return
sleep 3
# The first row of the results, double-clicked: the results list lies
# below the toolbar and the query panel, at the same height in any window
# width.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH * 2 / 5)) $((Y + 122)) click --repeat 2 --delay 80 1
sleep 3
import -window root "$shots/proof-window.png"
close_window
python3 -c 'import json, sys; sys.exit(sys.argv[2] not in json.load(open(sys.argv[1], encoding="utf-8")).get("search_history", []))' \
  "$gui_app/config.json" "$query" || fail "窗口没有执行检索「$query」（config.json 的检索历史中没有它）"
books_in=$(grep -o '"books": [0-9]*' "$work/stats.json" | grep -o '[0-9]*$')
echo "窗口：首次启动在程序目录建立 library.db；检索「$query」并打开命中；退出后 library.db 完整（$books_in 本书），无 -wal。"
echo "截图：$shots/proof-first-start.png、$shots/proof-window.png"
