#!/usr/bin/env bash
# debian_source.sh PACKAGE VERSION DEST
# Fetches Debian's source package PACKAGE=VERSION and unpacks it (with
# Debian's patches) into DEST, unless DEST already holds it. apt runs with a
# source list and state folder of its own under the cache, so the machine's
# apt configuration is left as it was; every file is checked against the
# sha256 sums of the package's .dsc (which apt checks against the signed
# index) before it is unpacked.
set -euo pipefail
pkg=$1 version=$2 dest=$3
[[ -f "$dest/.quillora-unpacked" ]] && exit 0

cache=${QUILLORA_WIN_CACHE:-$HOME/.cache/quillora-win}
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc/none"
touch "$apt_dir/status"
cat >"$apt_dir/etc/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/none"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Get::Only-Source=true"
  -o "APT::Sandbox::User=root"
)

echo "获取 Debian 源码包 $pkg $version…" >&2
scratch="$cache/fetch-$pkg"
rm -rf "$scratch"
mkdir -p "$scratch"
apt-get "${apt_opts[@]}" -qq update
(cd "$scratch" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$version")
dsc=$(ls "$scratch"/*.dsc)
awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && NF==3 {print $1"  "$3}' "$dsc" >"$scratch/sums"
[[ -s "$scratch/sums" ]] || { echo "$dsc 中没有 sha256 校验和。" >&2; exit 1; }
if ! (cd "$scratch" && sha256sum --quiet --strict -c sums); then
  echo "$pkg 源码校验失败：文件与 $(basename "$dsc") 记录的 sha256 不符，拒绝使用。" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
(cd "$scratch" && dpkg-source --no-check -x "$(basename "$dsc")" "$dest" >/dev/null 2>&1)
touch "$dest/.quillora-unpacked"
rm -rf "$scratch"
