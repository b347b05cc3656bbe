#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# it only calls apt-get when a package is missing, and npm only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libre2-dev libssl-dev libcurl4-openssl-dev
  zlib1g-dev libbz2-dev libzstd-dev liblzma-dev libdeflate-dev libbrotli-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev clang
  xvfb xauth x11-utils imagemagick dbus-x11 dbus-daemon python3-gi gir1.2-gtk-3.0 libxtst6
  at-spi2-core gir1.2-atspi-2.0
  chromium nodejs npm
  p7zip-full unzip zip zstd libarchive-tools libimage-exiftool-perl python3
)
# Each family lists the Debian packages it adds in scripts/packages.d/*.txt (one a line, # comments).
for list in scripts/packages.d/*.txt; do
  [[ -e $list ]] || continue
  while read -r p _; do [[ -n $p && $p != \#* ]] && packages+=("$p"); done <"$list"
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs/npm may come from elsewhere on the image; only ask apt when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
fi

# ONNX Runtime for background removal: not in Debian, fetched from npm (pinned and checked).
bash scripts/onnxruntime.sh build/onnxruntime
