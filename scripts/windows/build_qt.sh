#!/usr/bin/env bash
# Builds Qt 6 for 64-bit Windows once, from Debian's source package of the
# host's own Qt (so its moc, rcc and uic match), and keeps it in a cache:
#   scripts/windows/build_qt.sh            prints the prefix when done
# The prefix is $QUILLORA_WIN_CACHE/qt-VERSION-mingw (default cache:
# ~/.cache/quillora-win); a later run finds it and returns at once.
#
# The source comes through debian_source.sh: apt with a source list and state
# of its own, every file checked against the sums in the package's .dsc.
# Only what Quillora needs is built: Core, Gui, Widgets, OpenGL (the Windows
# platform plugin of 6.4 needs it), Test, the windows and offscreen platform
# plugins and the Windows styles, with Qt's bundled PCRE2, HarfBuzz,
# FreeType, libpng and zlib.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${QUILLORA_WIN_CACHE:-$HOME/.cache/quillora-win}
jobs=$(nproc 2>/dev/null || echo 2)

# The host's Qt: its source version names the package to fetch.
src_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null || true)
if [[ -z "$src_version" ]]; then
  echo "没有找到主机的 qt6-base-dev；请先运行 scripts/windows/install_deps.sh。" >&2
  exit 1
fi
upstream=${src_version%%+*}
upstream=${upstream%%-*}
prefix="$cache/qt-$upstream-mingw"
if [[ -f "$prefix/.quillora-built" ]]; then
  echo "$prefix"
  exit 0
fi

src_dir="$cache/src/qtbase-$upstream"
"$root/scripts/windows/debian_source.sh" qt6-base "$src_version" "$src_dir"

build="$cache/qt-build"
host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")
if [[ ! -f "$build/build.ninja" ]]; then
  rm -rf "$build"
  cmake -S "$src_dir" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_system_textmarkdownreader=OFF \
    >"$cache/qt-configure.log" 2>&1 || { tail -40 "$cache/qt-configure.log" >&2; exit 1; }
fi
echo "构建 Windows 版 Qt（首次约需 45 分钟）…" >&2
cmake --build "$build" --parallel "$jobs" >"$cache/qt-build.log" 2>&1 || { tail -40 "$cache/qt-build.log" >&2; exit 1; }
cmake --install "$build" >"$cache/qt-install.log" 2>&1 || { tail -40 "$cache/qt-install.log" >&2; exit 1; }
touch "$prefix/.quillora-built"
echo "$prefix"
