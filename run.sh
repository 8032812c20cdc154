#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Quillora.
# Until the window exists this shows the library's figures through
# quillora-cli on the default data directory.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install_deps.sh build

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)"

echo "图形界面尚未完成；以下是默认数据目录中书库的统计（quillora-cli stats）："
exec build/release/tools/quillora-cli stats "$@"
