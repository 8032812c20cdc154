#!/usr/bin/env bash
# Prints the folder of libdeflate's Debian source (the version of the host's
# libdeflate-dev, so both builds compress alike), fetched and checked once
# by debian_source.sh into the cache ($QUILLORA_WIN_CACHE, default
# ~/.cache/quillora-win).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUILLORA_WIN_CACHE:-$HOME/.cache/quillora-win}
version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev)
dir="$cache/src/libdeflate-${version%%-*}"
"$here/debian_source.sh" libdeflate "$version" "$dir" >&2
echo "$dir"
