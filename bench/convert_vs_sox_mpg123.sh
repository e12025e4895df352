#!/usr/bin/env bash
# convert_vs_sox_mpg123.sh [BUILD_DIR]: converts a five-minute 44.1 kHz stereo
# WAV to 48 kHz and decodes a five-minute MP3 to WAV through PCMPreparator and
# EncoderWAV, and the same with sox (high-quality rate, no dither, as ours)
# and mpg123 -w, in the same run. Prints times, ratios and peak memory; best
# of three runs per command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs=3

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORTAVO_SANITIZE=OFF \
  -DORTAVO_BUILD_TESTS=OFF -DORTAVO_BUILD_QT=OFF -DORTAVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_Convert -j2 >/dev/null
bench="$build/bin/bench_Convert"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 300 pinknoise sine 220 tremolo 2 40 vol 0.5
lame --quiet -b 192 "$work/in.wav" "$work/in.mp3"

# best_of CMD...: prints "seconds peak-KiB" of the fastest of $runs runs.
best_of() {
  local best="" line
  for _ in $(seq "$runs"); do
    line="$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)"
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best="$line"; fi
  done
  echo "$best"
}

report() {  # name ours theirs tool
  awk -v n="$1" -v o="$2" -v t="$3" -v tool="$4" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-14s %10.2f %10.2f %8.3f %12.1f %12.1f  (%s)\n", n, a[1], b[1], a[1] / b[1], a[2] / 1024, b[2] / 1024, tool }'
}

printf '%-14s %10s %10s %8s %12s %12s\n' job ortavo_s tool_s ratio ortavo_MiB tool_MiB
ours="$(best_of "$bench" --convert "$work/in.wav" "$work/ours48.wav" 48000)"
theirs="$(best_of sox -D "$work/in.wav" "$work/sox48.wav" rate -h 48000)"
report "wav44.1->48k" "$ours" "$theirs" "sox -D rate -h"
ours="$(best_of "$bench" --convert "$work/in.mp3" "$work/ours.wav" 0)"
theirs="$(best_of mpg123 -q -w "$work/mpg123.wav" "$work/in.mp3")"
report "mp3->wav" "$ours" "$theirs" "mpg123 -w"
echo "lengths (samples): ours48 $(soxi -s "$work/ours48.wav") sox48 $(soxi -s "$work/sox48.wav")" \
  "ours.wav $(soxi -s "$work/ours.wav") mpg123 $(soxi -s "$work/mpg123.wav")"
if cmp -s <(sox "$work/ours.wav" -t raw -) <(sox "$work/mpg123.wav" -t raw -); then
  echo "mp3->wav audio identical to mpg123's"
else
  echo "mp3->wav audio differs from mpg123's"
fi
echo "target: ratio <= 1.1"
