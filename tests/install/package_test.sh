#!/usr/bin/env bash
# package_test.sh BUILD SOURCE: builds the Debian package from the build,
# checks its control data and file list, unpacks it into a temporary root and
# converts with the ortavo found there.
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

deb="$(bash "$source/scripts/package.sh" "$build")"
[[ "$(basename "$deb")" =~ ^ortavo_[0-9.]+_$(dpkg --print-architecture)\.deb$ ]] || fail "package named $(basename "$deb")"
dpkg-deb -I "$deb" > "$work/info"
depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in libc6 libmpg123-0 libsoxr0 libgsm1 libmp3lame0 libstdc++6; do
  [[ ",$depends" == *", $dependency"* || ",$depends" == *",$dependency"* ]] || fail "Depends lacks $dependency: $depends"
done
dpkg-deb -c "$deb" | awk '{ print $6 }' > "$work/files"
for file in ./usr/bin/ortavo ./usr/bin/ortavo-gui ./usr/include/ortavo/control/cOrtavo.h ./usr/include/ortavo/ortavo.h \
            ./usr/lib/python3/dist-packages/ortavo/__init__.py ./usr/lib/python3/dist-packages/ortavo/__init__.pyi; do
  grep -qx "$file" "$work/files" || fail "$file is not in the package"
done
for library in libortavo.so.0 liblame_enc.so ortavo.pc "_ortavo\\.cpython-[0-9]*-[a-z0-9_]*-linux-gnu\\.so"; do
  grep -q "/$library\$" "$work/files" || fail "$library is not in the package"
done
if grep -v -e '^\./usr/' -e '^\./$' "$work/files"; then fail "the files above are outside /usr"; fi

# Unpacked into a temporary root, its ortavo converts with its own libraries.
dpkg-deb -x "$deb" "$work/root"
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 1 sine 440
"$work/root/usr/bin/ortavo" convert -q "$work/song.wav" "$work/song.mp3" || fail "unpacked ortavo failed"
[[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/song.mp3")" == mp3 ]] || fail "no MP3 made"
loaded="$(ldd "$work/root/usr/bin/ortavo-gui" | awk '$1 == "libortavo.so.0" { print $3 }')"
[[ "$(realpath "$loaded")" == "$work/root/"* ]] || fail "unpacked ortavo-gui loads libortavo from $loaded"
# Debian's python3 finds the package's module where it is unpacked, and the
# module its libortavo beside it.
module="$(find "$work/root/usr/lib/python3/dist-packages/ortavo" -name '_ortavo.*.so' -print -quit)"
loaded="$(ldd "$module" | awk '$1 == "libortavo.so.0" { print $3 }')"
[[ "$(realpath "$loaded")" == "$work/root/"* ]] || fail "the unpacked Python module loads libortavo from $loaded"
echo "package_test: ok ($deb; Depends: $depends)"
