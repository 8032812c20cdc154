#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Quillora.
# The library lives beside the program (build/release/app) when that folder
# accepts new files, else in ~/Quillora.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install_deps.sh build

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "没有图形显示（未设置 DISPLAY / WAYLAND_DISPLAY），无法打开窗口。" >&2
  exit 1
fi
exec build/release/app/quillora
