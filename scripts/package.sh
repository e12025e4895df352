#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds the Debian package ortavo_VERSION_ARCH.deb,
# installing under /usr, its runtime dependencies computed by dpkg-shlibdeps,
# and prints its path. Without BUILD_DIR it makes a release build in
# build/package first; with one it packages that build as it is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# == 0)); then
  build="$root/build/package"
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" "$build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DORTAVO_SANITIZE=OFF -DORTAVO_BUILD_TESTS=OFF -DORTAVO_BUILD_BENCH=OFF
else
  build="$(cd "$1" && pwd)"
fi
out="$build/deb"
rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" > "$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
deb="$(find "$out" -maxdepth 1 -name 'ortavo_*.deb' -print -quit)"
[[ -n "$deb" ]] || { echo "package.sh: cpack made no ortavo_*.deb in $out" >&2; exit 1; }
echo "$deb"
