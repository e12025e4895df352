#!/usr/bin/env bash
# install_test.sh BUILD SOURCE SANITIZE [DESIGNER_CHECK]: installs the build into a temporary
# prefix and uses it as a user would: the installed ortavo converts WAV->MP3->WAV
# with nothing but the prefix on PATH, the public headers compile alone,
# examples/embed builds against the prefix with find_package and with
# pkg-config and converts, the C interface passes its checks compiled by a
# plain C compiler, examples/c builds by pkg-config and converts, and the
# Python package imports from the prefix without LD_LIBRARY_PATH.
set -euo pipefail
build="$1" source="$2" sanitize="$3" designer_check="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(cd "$prefix" && find lib -name libortavo.so.0 -printf '%h\n' | head -n1)"
[[ -n "$libdir" ]] || fail "no libortavo.so.0 under $prefix/lib"

# The layout: programs, versioned libraries with their SONAME, the encoder
# library beside libortavo, headers, the CMake package and pkg-config files.
for file in bin/ortavo "$libdir/libortavo.so" "$libdir/liblame_enc.so" include/ortavo/ortavo.h \
            include/ortavo/control/cOrtavo.h include/ortavo/platform/OrtavoError.h \
            "$libdir/cmake/Ortavo/OrtavoConfig.cmake" "$libdir/cmake/Ortavo/OrtavoConfigVersion.cmake" \
            "$libdir/cmake/Ortavo/OrtavoTargets.cmake" "$libdir/pkgconfig/ortavo.pc"; do
  [[ -e "$prefix/$file" ]] || fail "$file is not installed"
done
[[ "$(readlink "$prefix/$libdir/libortavo.so")" == libortavo.so.0 ]] || fail "libortavo.so is not a link to libortavo.so.0"
objdump -p "$prefix/$libdir/libortavo.so.0" | grep -c 'SONAME *libortavo.so.0$' >/dev/null || fail "libortavo.so.0 has no SONAME libortavo.so.0"
objdump -p "$prefix/bin/ortavo" | grep -c 'RUNPATH *\$ORIGIN/' >/dev/null || fail "bin/ortavo has no \$ORIGIN RUNPATH"
if [[ -e "$prefix/bin/ortavo-gui" ]]; then
  for file in "$libdir/libortavo-widget.so" include/ortavo/qt/OrtavoControl.h \
              "$libdir/cmake/Ortavo/OrtavoWidgetTargets.cmake" "$libdir/pkgconfig/ortavo-widget.pc"; do
    [[ -e "$prefix/$file" ]] || fail "$file is not installed"
  done
  objdump -p "$prefix/$libdir/libortavo-widget.so.0" | grep -c 'SONAME *libortavo-widget.so.0$' >/dev/null \
    || fail "libortavo-widget.so.0 has no SONAME libortavo-widget.so.0"
fi
# The installed programs load the installed libraries, not the build's: the
# command carries the control itself and loads nothing from the build tree;
# the demo loads the prefix's libortavo.
if ldd "$prefix/bin/ortavo" | grep -F "$(realpath "$build")/"; then fail "bin/ortavo loads the above from the build tree"; fi
if [[ -e "$prefix/bin/ortavo-gui" ]]; then
  loaded="$(ldd "$prefix/bin/ortavo-gui" | awk '$1 == "libortavo.so.0" { print $3 }')"
  [[ -n "$loaded" && "$(realpath "$loaded")" == "$(realpath "$prefix/$libdir/libortavo.so.0")" ]] \
    || fail "bin/ortavo-gui loads libortavo from '$loaded', not from the prefix"
fi

# DESTDIR stages the same tree under another root.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/ortavo >/dev/null
[[ -x "$work/stage/opt/ortavo/bin/ortavo" && -e "$work/stage/opt/ortavo/$libdir/libortavo.so.0" ]] \
  || fail "DESTDIR install is incomplete"

# Public headers are self-contained and private ones stay out.
if grep -rlE 'mpg123|soxr|lame' "$prefix/include"; then fail "a public header names libmpg123, soxr or LAME"; fi
flags=(-std=c++17)
[[ "$sanitize" == ON ]] && flags+=(-fsanitize=address,undefined)
for header in $(cd "$prefix/include" && find ortavo/control ortavo/pcm ortavo/sources ortavo/platform -name '*.h'); do
  echo "#include <$header>" | c++ "${flags[@]}" -fsyntax-only -I"$prefix/include" -x c++ - || fail "$header does not compile alone"
done
echo "#include <ortavo/ortavo.h>" | c++ "${flags[@]}" -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - \
  || fail "ortavo/ortavo.h does not compile alone as C++"

# The installed ortavo with nothing but the prefix on PATH: WAV -> MP3 -> WAV,
# checked by independent readers.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 1 sine 440
env -i PATH="$prefix/bin" HOME="$work" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  ortavo convert -q --title Installed "$work/in.wav" "$work/out.mp3" || fail "installed ortavo: WAV->MP3 failed"
env -i PATH="$prefix/bin" HOME="$work" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  ortavo convert -q "$work/out.mp3" "$work/back.wav" || fail "installed ortavo: MP3->WAV failed"
[[ "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$work/out.mp3")" == "mp3,44100,2" ]] \
  || fail "out.mp3 is not a 44.1 kHz stereo MP3"
[[ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$work/out.mp3")" == Installed ]] \
  || fail "out.mp3 lacks its title tag"
[[ "$(soxi -r "$work/back.wav"),$(soxi -c "$work/back.wav"),$(soxi -b "$work/back.wav")" == "44100,2,16" ]] \
  || fail "back.wav is not 44.1 kHz stereo 16-bit"
awk -v d="$(soxi -D "$work/back.wav")" 'BEGIN { exit !(d > 0.95 && d < 1.2) }' || fail "back.wav lasts $(soxi -D "$work/back.wav") s"

# examples/embed against the prefix: CMake's find_package, then pkg-config.
cmake -S "$source/examples/embed" -B "$work/embed-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="${flags[*]:1}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]:1}" >/dev/null
cmake --build "$work/embed-cmake" >/dev/null
mkdir -p "$work/embed-pc"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --exists ortavo || fail "pkg-config does not find ortavo"
# shellcheck disable=SC2046
c++ "${flags[@]}" "$source/examples/embed/main.cpp" -o "$work/embed-pc/embed" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs ortavo) \
  -Wl,-rpath,"$prefix/$libdir"
for embed in "$work/embed-cmake/embed" "$work/embed-pc/embed"; do
  rm -f "$work/embed.mp3"
  "$embed" "$work/in.wav" "$work/embed.mp3" > "$work/embed.out" || fail "$embed failed"
  grep -q '^progress 100%$' "$work/embed.out" && grep -q '^done$' "$work/embed.out" || fail "$embed printed no progress"
  [[ "$(ffprobe -v error -show_entries stream=codec_name,bit_rate -of csv=p=0 "$work/embed.mp3")" == "mp3,192000" ]] \
    || fail "$embed did not make a 192 kbit/s MP3"
  [[ "$(ffprobe -v error -show_entries format_tags=artist -of csv=p=0 "$work/embed.mp3")" == Ortavo ]] \
    || fail "$embed wrote no artist tag"
done
# The C interface from a plain C99 compiler against the installed header and
# library: its checks (a conversion with tags and progress, a cancel from the
# callback, each error, two handles on two threads, a cover picture), then
# what they wrote as ffprobe and mutagen read it. Only the C functions are added to the library's exports.
pc() { PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config "$@"; }
cflags=(-std=c99 -Wall -Wextra -Werror -pedantic)
[[ "$sanitize" == ON ]] && cflags+=(-fsanitize=address,undefined)
if nm -D --defined-only "$prefix/$libdir/libortavo.so.0" | awk '$2 == "T" && $3 !~ /^_Z/ && $3 !~ /^ortavo_/' | grep .; then
  fail "libortavo exports the C symbols above beside the C interface"
fi
# shellcheck disable=SC2046
cc "${cflags[@]}" "$source/tests/install/CInterfaceCheck.c" -o "$work/c-check" $(pc --cflags --libs ortavo) \
  -pthread -Wl,-rpath,"$prefix/$libdir" || fail "the C check does not compile"
sox -n -r 44100 -c 2 -b 16 "$work/six.wav" synth 6 sine 330
mkdir "$work/c"
"$work/c-check" "$work/c" "$work/six.wav" > "$work/c-check.out" || fail "the C check failed"
probe() { ffprobe -v error -show_entries "$1" -of csv=p=0 "$2"; }
[[ "$(probe format_tags=title "$work/c/tagged.mp3"),$(probe format_tags=artist "$work/c/tagged.mp3")" == "Café del Mar,C Program" ]] \
  || fail "tagged.mp3 lacks its title or artist"
[[ "$(probe stream=codec_name,bit_rate "$work/c/tagged.mp3")" == "mp3,160000" ]] || fail "tagged.mp3 is not 160 kbit/s"
awk -v d="$(probe format=duration "$work/c/stopped.mp3")" 'BEGIN { exit !(d > 0.5 && d < 4.5) }' \
  || fail "stopped.mp3 lasts $(probe format=duration "$work/c/stopped.mp3") s"
for i in 0 1; do
  [[ "$(probe format_tags=title "$work/c/thread$i.mp3")" == "Thread $i" ]] || fail "thread$i.mp3 lacks its title"
  awk -v d="$(probe format=duration "$work/c/thread$i.mp3")" 'BEGIN { exit !(d > 5.9 && d < 6.2) }' \
    || fail "thread$i.mp3 lasts $(probe format=duration "$work/c/thread$i.mp3") s"
done
/usr/bin/python3 -c "import sys, mutagen.id3 as m; p = m.ID3(sys.argv[1], load_v1=False).getall('APIC')
assert [(x.type, x.mime, x.data) for x in p] == [(3, 'image/png', open(sys.argv[2], 'rb').read())], p
assert not m.ID3(sys.argv[3], load_v1=False).getall('APIC')" \
  "$work/c/pictured.mp3" "$work/c/cover.bin" "$work/c/bare.mp3" || fail "pictured.mp3 lacks its cover, or bare.mp3 has one"
# shellcheck disable=SC2046
cc "${cflags[@]}" "$source/examples/c/convert.c" -o "$work/c-example" $(pc --cflags --libs ortavo) \
  -Wl,-rpath,"$prefix/$libdir" || fail "examples/c does not compile"
"$work/c-example" "$work/six.wav" "$work/c/example.mp3" 2>/dev/null | grep -qx done || fail "examples/c did not convert"
"$work/c-example" "$work/six.wav" "$work/c/example-stop.wav" 50 2>/dev/null | grep -q '^stopped' \
  || fail "examples/c did not stop at 50%"
awk -v d="$(soxi -D "$work/c/example-stop.wav")" 'BEGIN { exit !(d > 1 && d < 4.5) }' \
  || fail "examples/c's stopped WAV lasts $(soxi -D "$work/c/example-stop.wav") s"

# The Python package in the interpreter's own folder under the prefix,
# imported with nothing but PYTHONPATH. A sanitizer build's module needs its
# runtime preloaded into the interpreter, which is built without it.
module="$(find "$prefix" -name '_ortavo.*.so' -print -quit)"
if [[ -n "$module" ]]; then
  packages="$(dirname "$(dirname "$module")")"
  expected="$(/usr/bin/python3 -c "import sysconfig; print(sysconfig.get_path('platlib', 'deb_system' if 'deb_system' in sysconfig.get_scheme_names() else 'posix_prefix', vars={'platbase': '', 'base': ''}))")"
  [[ "$packages" == "$prefix$expected" ]] || fail "the Python package is in $packages, not $prefix$expected"
  for file in __init__.py __init__.pyi py.typed; do
    [[ -e "$packages/ortavo/$file" ]] || fail "ortavo/$file is not installed"
  done
  preload=()
  [[ "$sanitize" == ON ]] && preload=(LD_PRELOAD="$(c++ -print-file-name=libasan.so) libstdc++.so.6" ASAN_OPTIONS=detect_leaks=0)
  env -i PATH=/usr/bin:/bin HOME="$work" PYTHONPATH="$packages" "${preload[@]}" /usr/bin/python3 -c \
    "import ortavo, sys; r = ortavo.convert(sys.argv[1], sys.argv[2], title='Py'); i = ortavo.info(sys.argv[2]); assert r['finished'] and i['Tag_Title'] == 'Py', (r, i); print(ortavo.__file__)" \
    "$work/in.wav" "$work/py.mp3" > "$work/py.out" || fail "the installed Python package does not import and convert"
  [[ "$(cat "$work/py.out")" == "$packages/ortavo/__init__.py" ]] || fail "python imported $(cat "$work/py.out")"
fi

# The Qt Designer plugin, loaded as Designer and QUiLoader load it: its class,
# group, icon and the widget's properties, all read from a fresh widget; a form
# holding the control loads (offscreen) and, without Init, runs a conversion
# with the title the form set.
plugin="$(find "$prefix" -path '*/plugins/designer/libortavo-designer.so' -print -quit)"
if [[ -n "$designer_check" ]]; then
  [[ -n "$plugin" ]] || fail "the designer plugin is not installed"
  QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$(dirname "$(dirname "$plugin")")" \
    "$designer_check" "$plugin" "$source/tests/install/form.ui" "$work/in.wav" "$work/designed.mp3" \
    > "$work/designer.out" 2> "$work/designer.err" || { cat "$work/designer.out" "$work/designer.err" >&2; fail "designer check failed"; }
  for line in "class ortavo::qt::OrtavoControl" "group Ortavo" "icon 48x48" "include ortavo/qt/OrtavoControl.h" \
              "property SourceFile QString read write" "property Tag_Title QString read write" \
              "property WAV_Cahnnels int read write" "property MP3_Threads int read write" "loaded ortavo::qt::OrtavoControl title Designed" "ConvertX 0"; do
    grep -qxF "$line" "$work/designer.out" || fail "designer check: no '$line'"
  done
  [[ "$(grep -c '^property ' "$work/designer.out")" == 19 ]] || fail "designer check: not 19 properties"
  [[ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$work/designed.mp3")" == Designed ]] \
    || fail "the form's control wrote no title Designed"
fi

# The manual page, the bash completion, the desktop entry and its icon.
for file in share/man/man1/ortavo.1.gz share/bash-completion/completions/ortavo; do
  [[ -e "$prefix/$file" ]] || fail "$file is not installed"
done
if [[ -e "$prefix/bin/ortavo-gui" ]]; then
  desktop-file-validate "$prefix/share/applications/ortavo-gui.desktop" || fail "ortavo-gui.desktop is not valid"
  [[ "$(file -b "$prefix/share/icons/hicolor/48x48/apps/ortavo-gui.png")" == "PNG image data, 48 x 48,"* ]] \
    || fail "the icon is not a 48 x 48 PNG"
fi
echo "install_test: ok ($prefix)"
