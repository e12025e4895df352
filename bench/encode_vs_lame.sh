#!/usr/bin/env bash
# encode_vs_lame.sh [BUILD_DIR]: encodes five minutes of 44.1 kHz stereo PCM
# through EncoderMP3 (and so lame_enc) and through the lame command at equal
# settings, CBR 128 kbit/s and VBR quality 3, and prints the times, their
# ratios and the peak memory of each. Best of three runs per command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs=3

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORTAVO_SANITIZE=OFF \
  -DORTAVO_BUILD_TESTS=OFF -DORTAVO_BUILD_QT=OFF -DORTAVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_EncoderMP3 lame_enc -j2 >/dev/null
bench="$build/bin/bench_EncoderMP3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Five minutes of something with a spectrum: pink noise with a slow tremolo
# on the left, a chord of sines on the right.
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 300 pinknoise sine 220 tremolo 2 40 vol 0.5

# best_of CMD...: prints "seconds peak-KiB" of the fastest of $runs runs.
best_of() {
  local best="" line
  for _ in $(seq "$runs"); do
    line="$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)"
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best="$line"; fi
  done
  echo "$best"
}

# The MP3 frames of our file: without the ID3v2 tag at the start and the
# 128-byte ID3v1 tag at the end.
frames_of() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
start = 0
if d[:3] == b'ID3':
    size = 0
    for b in d[6:10]:
        size = size << 7 | (b & 0x7F)
    start = 10 + size + (10 if d[5] & 0x10 else 0)
end = len(d) - 128 if d[-128:-125] == b'TAG' else len(d)
sys.stdout.buffer.write(d[start:end])
PY
}

lame_common=(--quiet --noreplaygain -m j -q 8 --nores -o)
printf '%-8s %12s %12s %8s %14s %14s %s\n' mode ortavo_s lame_s ratio ortavo_peakMiB lame_peakMiB same_frames
for mode in cbr128 vbr3; do
  case "$mode" in
    cbr128) lame_opts=(-b 128) ;;
    vbr3) lame_opts=(-V 3 -b 32 -B 192) ;;
  esac
  ours="$(best_of "$bench" --encode "$work/in.wav" "$work/ours.mp3" "$mode")"
  theirs="$(best_of lame "${lame_common[@]}" "${lame_opts[@]}" "$work/in.wav" "$work/lame.mp3")"
  same=no
  if cmp -s <(frames_of "$work/ours.mp3") "$work/lame.mp3"; then same=yes; fi
  awk -v m="$mode" -v o="$ours" -v l="$theirs" -v s="$same" 'BEGIN {
    split(o, a, " "); split(l, b, " ");
    printf "%-8s %12.2f %12.2f %8.3f %14.1f %14.1f %s\n", m, a[1], b[1], a[1] / b[1], a[2] / 1024, b[2] / 1024, s }'
done
echo "target: ratio <= 1.05"
