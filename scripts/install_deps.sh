#!/usr/bin/env bash
# Installs the Debian packages Quillora needs that are not present yet.
#   scripts/install_deps.sh build   compiler, CMake, SQLite, libdeflate, Qt 6, a CJK font
#   scripts/install_deps.sh test    + GoogleTest, clang with libFuzzer
# Non-interactive; runs apt-get only when something is missing.
set -euo pipefail

want=(build-essential cmake pkg-config libsqlite3-dev libdeflate-dev qt6-base-dev fonts-noto-cjk)
case "${1:-build}" in
  build) ;;
  test) want+=(libgtest-dev googletest clang libclang-rt-dev) ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "安装缺少的软件包: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
