#!/usr/bin/env bash
# The portable Windows package, built on this Linux machine and proved under
# Wine:
#   scripts/windows/package.sh            build, test under Wine, package, prove
#   scripts/windows/package.sh --no-tests skip the test suites under Wine
#   scripts/windows/package.sh --no-proof skip the proof of the unpacked package
# Result: build/Quillora-win64.zip, a folder "Quillora" with quillora.exe,
# quillora-cli.exe and everything they load. The first run installs the cross
# tools and builds Qt for Windows once (about 45 minutes on two cores, cached
# under ~/.cache/quillora-win); later runs take a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scripts/windows"
run_tests=1 prove=1
for a in "$@"; do
  case "$a" in
    --no-tests) run_tests=0 ;;
    --no-proof) prove=0 ;;
    *) echo "用法: $0 [--no-tests] [--no-proof]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)

"$here/install_deps.sh"
QUILLORA_QT_WIN=$("$here/build_qt.sh" | tail -1)
export QUILLORA_QT_WIN
deflate_src=$("$here/libdeflate_source.sh")

build="$root/build/win"
host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQUILLORA_TESTS=ON \
  -DQUILLORA_LIBDEFLATE_SOURCE="$deflate_src" \
  -DQUILLORA_GTEST_SOURCE=/usr/src/googletest \
  -DCMAKE_PREFIX_PATH="$QUILLORA_QT_WIN" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" >/dev/null
if ((run_tests)); then
  cmake --build "$build" -j"$jobs"
else
  # Without the suites, the programs alone.
  cmake --build "$build" -j"$jobs" --target quillora quillora-cli
fi

if ((run_tests)); then
  # Qt's offscreen plugin on Windows takes its fonts only from the lib/fonts
  # folder of its own prefix: the window's suites get the build machine's
  # CJK fonts (fonts-noto-cjk) there.
  ln -sfn /usr/share/fonts/opentype/noto "$QUILLORA_QT_WIN/lib/fonts"
  # Qt's Chinese translations, which the package carries beside the
  # program, are found by the suites in Qt's own translations folder.
  [[ -e "$QUILLORA_QT_WIN/translations" ]] || ln -s /usr/share/qt6/translations "$QUILLORA_QT_WIN/translations"
  (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600 --repeat until-pass:2)
fi

# The portable folder: the programs, the DLLs and plugins they load, Qt's
# Chinese translations, the MinGW runtime, and the shipped variant table.
stage="$build/package/Quillora"
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$build/app/quillora.exe" "$build/tools/quillora-cli.exe" "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$QUILLORA_QT_WIN/bin/$dll.dll" "$stage/"; done
cp "$QUILLORA_QT_WIN/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$QUILLORA_QT_WIN/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$stage/"
for qm in qtbase_zh_CN.qm qtbase_zh_TW.qm; do
  [[ -f "/usr/share/qt6/translations/$qm" ]] && cp "/usr/share/qt6/translations/$qm" "$stage/translations/"
done
# Whatever the build places beside the program for readers (the shipped
# variant table and its licence).
shopt -s nullglob
for f in "$build/app"/*.txt "$build/app"/*LICENSE* "$build/app"/*许可*; do cp "$f" "$stage/"; done
shopt -u nullglob
# Qt looks for its plugins and translations beside the program.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$stage/qt.conf"

zip="$root/build/Quillora-win64.zip"
rm -f "$zip"
(cd "$build/package" && cmake -E tar cf "$zip" --format=zip Quillora)
echo "已生成 $zip（$(du -h "$zip" | cut -f1)）"

if ((prove)); then
  "$here/prove.sh" "$zip"
fi
