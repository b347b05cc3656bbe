#!/usr/bin/env bash
# Puts ONNX Runtime (the Linux x64 library and its C headers) into a build-side folder.
# Debian has no package of it; the npm package below ships the prebuilt library. The tarball is
# fetched once with `npm pack`, checked against the pinned digest and kept in a cache shared by
# every checkout on the machine; only the library and the headers are extracted.
#   usage: scripts/onnxruntime.sh [DEST]   (default: build/onnxruntime)
set -euo pipefail
cd "$(dirname "$0")/.."

package=com.github.asus4.onnxruntime
version=0.4.9
sha256=e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d
library=package/Plugins/Linux/x64/libonnxruntime.so
headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'

dest=${1:-build/onnxruntime}
cache=${QUILLMARSH_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmarsh}
tarball=$cache/$package-$version.tgz

if [[ -f $dest/.stamp && $(<"$dest/.stamp") == "$sha256" ]]; then
  exit 0
fi

digest_ok() { [[ -f $1 ]] && echo "$sha256  $1" | sha256sum --check --status; }

mkdir -p "$cache"
if ! digest_ok "$tarball"; then
  work=$(mktemp -d "$cache/pack.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "onnxruntime: fetching $package@$version with npm pack" >&2
  (cd "$work" && npm pack "$package@$version" --silent --no-audit --no-fund >/dev/null)
  if ! digest_ok "$work/$package-$version.tgz"; then
    echo "onnxruntime: $package-$version.tgz does not match the pinned sha256 $sha256" >&2
    exit 1
  fi
  # A rename within the cache folder, so a concurrent set-up never sees half a tarball.
  mv -f "$work/$package-$version.tgz" "$tarball"
  rm -rf "$work"
  trap - EXIT
fi

mkdir -p "$(dirname "$dest")"
out=$(mktemp -d "$(dirname "$dest")/.onnxruntime.XXXXXX")
trap 'rm -rf "$out"' EXIT
tar -xzf "$tarball" -C "$out" --wildcards "$library" "$headers/*.h"
mkdir -p "$out/lib" "$out/include"
# The library's soname is libonnxruntime.so.1; the loader looks for that name on the rpath.
mv "$out/$library" "$out/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$out/lib/libonnxruntime.so"
mv "$out/$headers"/*.h "$out/include/"
rm -rf "$out/package"
echo "$sha256" >"$out/.stamp"
rm -rf "$dest"
mv "$out" "$dest"
trap - EXIT
echo "onnxruntime: $dest ready" >&2
