#!/usr/bin/env bash
# encode_vs_lame.sh [BUILD_DIR]: encodes five minutes of 44.1 kHz stereo PCM
# through EncoderMP3 (and so lame_enc) and through the lame command at equal
# settings, CBR 128 kbit/s and VBR quality 3, and prints the times, their
# ratios and the peak memory of each. Best of three runs per command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start bench_EncoderMP3 lame_enc
bench="$build/bin/bench_EncoderMP3"
make_music "$work/in.wav" 300

# The writer's record sets no algorithm quality, so lame gets no -q either.
lame_common=(--quiet --noreplaygain -m j --nores -o)
report_header
for mode in cbr128 vbr3; do
  case "$mode" in
    cbr128) lame_opts=(-b 128) ;;
    vbr3) lame_opts=(-V 3 -b 32 -B 192) ;;
  esac
  ours="$(best_of "$bench" --encode "$work/in.wav" "$work/ours.mp3" "$mode")"
  theirs="$(best_of lame "${lame_common[@]}" "${lame_opts[@]}" "$work/in.wav" "$work/lame.mp3")"
  same="different MP3 frames"
  if cmp -s <(mp3_frames "$work/ours.mp3") "$work/lame.mp3"; then same="same MP3 frames as lame"; fi
  report "$mode" "$ours" "$theirs" "$same"
done
echo "target: ratio <= 1.05"
