#!/usr/bin/env bash
# convert_vs_sox_mpg123.sh [BUILD_DIR]: converts a five-minute 44.1 kHz stereo
# WAV to 48 kHz and decodes a five-minute MP3 to WAV through PCMPreparator and
# EncoderWAV, and the same with sox (high-quality rate, no dither, as ours)
# and mpg123 -w, in the same run. Prints times, ratios and peak memory; best
# of three runs per command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start bench_Convert
bench="$build/bin/bench_Convert"
make_music "$work/in.wav" 300
lame --quiet -b 192 "$work/in.wav" "$work/in.mp3"

report_header
ours="$(best_of "$bench" --convert "$work/in.wav" "$work/ours48.wav" 48000)"
theirs="$(best_of sox -D "$work/in.wav" "$work/sox48.wav" rate -h 48000)"
report "WAV 44.1 -> 48 kHz" "$ours" "$theirs" "sox -D rate -h"
ours="$(best_of "$bench" --convert "$work/in.mp3" "$work/ours.wav" 0)"
theirs="$(best_of mpg123 -q -w "$work/mpg123.wav" "$work/in.mp3")"
report "MP3 -> WAV" "$ours" "$theirs" "mpg123 -w"
echo "lengths (samples): ours48 $(soxi -s "$work/ours48.wav") sox48 $(soxi -s "$work/sox48.wav")" \
  "ours.wav $(soxi -s "$work/ours.wav") mpg123 $(soxi -s "$work/mpg123.wav")"
if cmp -s <(sox "$work/ours.wav" -t raw -) <(sox "$work/mpg123.wav" -t raw -); then
  echo "mp3->wav audio identical to mpg123's"
else
  echo "mp3->wav audio differs from mpg123's"
fi
echo "target: ratio <= 1.1"
