#!/usr/bin/env bash
# Installs every Debian package that Ortavo builds, tests and benchmarks with.
# Quiet and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libmp3lame-dev libmpg123-dev libsoxr-dev libgsm1-dev zlib1g-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  sox libsox-fmt-all lame mpg123 ffmpeg id3v2 eyed3
  python3 python3-dev pybind11-dev python3-mutagen python3-numpy time mp3val
  qt6-tools-dev designer-qt6 libqt6opengl6-dev file groff-base bash-completion desktop-file-utils lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
