#!/usr/bin/env bash
# wine_run.sh PROGRAM.exe [ARG...]
# Runs a cross-built Windows program under Wine (Debian's wine64) in a Wine
# prefix of Quillora's own, with the MinGW runtime DLLs, and the cross-built
# Qt's when QUILLORA_QT_WIN names its prefix, on the DLL search path. The
# cross build's tests run through it. With QUILLORA_WINE_BARE=1 nothing is
# added to the search path: a packaged program must find every DLL beside
# itself.
set -euo pipefail
wine=$(command -v wine64 2>/dev/null || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || { echo "没有找到 wine64：apt-get install wine64" >&2; exit 127; }
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/quillora-win/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Unix folders as Wine sees them: drive Z: is the Unix root.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
dirs=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")" /usr/x86_64-w64-mingw32/lib)
[[ -n "${QUILLORA_QT_WIN:-}" ]] && dirs+=("$QUILLORA_QT_WIN/bin")
WINEPATH=""
[[ "${QUILLORA_WINE_BARE:-}" == 1 ]] && dirs=()
for d in "${dirs[@]+"${dirs[@]}"}"; do WINEPATH+="$(winpath "$d");"; done
export WINEPATH
exec "$wine" "$@"
