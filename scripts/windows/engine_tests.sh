#!/usr/bin/env bash
# The engine's and quillora-cli's test suites, cross-built for Windows with
# MinGW-w64 and run under Wine, without Qt (so without its long first build):
#   scripts/windows/engine_tests.sh               build and run the suites
#   scripts/windows/engine_tests.sh --configure   only install and configure
# Installs what is missing (scripts/windows/install_deps.sh), fetches
# libdeflate's Debian source once, builds in build/win-engine and runs ctest.
# Wine starts its server and prefix on the first run, and a test that lost
# that race is run once more: a test that fails twice fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scripts/windows"
jobs=$(nproc 2>/dev/null || echo 2)
configure_only=0
case "${1:-}" in
  "") ;;
  --configure) configure_only=1 ;;
  *) echo "用法: $0 [--configure]" >&2; exit 2 ;;
esac

"$here/install_deps.sh"
deflate_src=$("$here/libdeflate_source.sh")

build="$root/build/win-engine"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQUILLORA_APP=OFF -DQUILLORA_TESTS=ON \
  -DQUILLORA_LIBDEFLATE_SOURCE="$deflate_src" \
  -DQUILLORA_GTEST_SOURCE=/usr/src/googletest >/dev/null
((configure_only)) && exit 0
cmake --build "$build" -j"$jobs"

# The Wine prefix is made before the tests start, not by the first of them.
"$here/wine_run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600 --repeat until-pass:2
