#!/usr/bin/env bash
# Installs what the Windows package needs on this Debian machine and is not
# there yet: the MinGW-w64 cross compilers (posix threads), Wine and Xvfb to
# run the results, xdotool, xclip and ImageMagick to drive and photograph the
# window, the host Qt whose moc, rcc and uic the cross build uses, Qt's
# translations, and the tools that fetch and unpack Debian source packages.
# Then the common dependencies (scripts/install_deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

want=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      wine64 xvfb xauth xdotool xclip imagemagick ninja-build dpkg-dev googletest
      qt6-base-dev qt6-base-dev-tools qt6-translations-l10n fonts-noto-cjk)
missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "安装缺少的软件包: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$root/scripts/install_deps.sh" test
