#!/usr/bin/env bash
# Times `ortavo convert` and `ortavo batch` beside the tools a user would
# otherwise run, on the same inputs in the same run, and prints the ratios
# and peak memory. Usage: bench/ortavo_vs_tools.sh [BUILD_DIR]
#   ORTAVO_BENCH_RUNS   runs per command, best one kept (default 3)
#   ORTAVO_BENCH_HOUR=1 also encode a one-hour WAV to MP3 (peak memory target)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs="${ORTAVO_BENCH_RUNS:-3}"
if [[ ! -x "$build/bin/ortavo" ]]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DORTAVO_BUILD_TESTS=OFF \
    -DORTAVO_BUILD_QT=OFF >&2
fi
ortavo="$build/bin/ortavo"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Five minutes of stereo music-like signal: a few tones under pink noise.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 300 pinknoise vol 0.25 \
  synth 300 sine mix 440 synth 300 sine mix 660 remix 1,2 2>/dev/null
lame --quiet -b 128 "$work/in.wav" "$work/in.mp3"

# best_of CMD...: prints "seconds peak_KiB" of the fastest of $runs runs.
best_of() {
  local best="" mem=""
  for ((i = 0; i < runs; i++)); do
    read -r t m < <( { /usr/bin/time -f "%e %M" "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
    if [[ -z "$best" ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; mem=$m; fi
  done
  echo "$best $mem"
}

printf "%-26s %9s %9s %7s %10s %10s\n" "task" "ortavo s" "tool s" "ratio" "ortavo MiB" "tool MiB"
row() {  # row NAME "ortavo cmd" "tool cmd"
  local name="$1"; shift
  read -r ot om < <(best_of bash -c "$1")
  read -r tt tm < <(best_of bash -c "$2")
  printf "%-26s %9.2f %9.2f %7.2f %10.1f %10.1f\n" "$name" "$ot" "$tt" \
    "$(awk "BEGIN{print $ot/$tt}")" "$(awk "BEGIN{print $om/1024}")" "$(awk "BEGIN{print $tm/1024}")"
}

row "WAV->MP3 CBR 128 (lame)" "'$ortavo' convert -q --bitrate 128 '$work/in.wav' '$work/o1.mp3'" \
  "lame --quiet -b 128 -m j --nores -q 2 '$work/in.wav' '$work/t1.mp3'"
row "WAV->MP3 VBR 3 (lame)" "'$ortavo' convert -q --vbr --vbr-quality 3 --bitrate 32 --max-bitrate 192 '$work/in.wav' '$work/o2.mp3'" \
  "lame --quiet -V 3 -b 32 -B 192 --nores -q 2 '$work/in.wav' '$work/t2.mp3'"
row "MP3->WAV (mpg123 -w)" "'$ortavo' convert -q '$work/in.mp3' '$work/o3.wav'" \
  "mpg123 -q -w '$work/t3.wav' '$work/in.mp3'"
row "WAV->WAV 48 kHz (sox)" "'$ortavo' convert -q --rate 48000 '$work/in.wav' '$work/o4.wav'" \
  "sox '$work/in.wav' -D '$work/t4.wav' rate -v 48000"

# Batch: fifty short files, one worker against two.
mkdir -p "$work/batch"
for i in $(seq -w 1 50); do
  sox -n -r 44100 -c 2 -b 16 "$work/batch/f$i.wav" synth 4 sine $((200 + 10 * 10#$i)) vol 0.5 2>/dev/null
done
read -r j1 m1 < <(best_of "$ortavo" batch -q -j 1 --to mp3 "$work/batch" "$work/out1")
read -r j2 m2 < <(best_of "$ortavo" batch -q -j 2 --to mp3 "$work/batch" "$work/out2")
printf "%-26s %9.2f %9.2f %7.2f %10.1f %10.1f   (-j1 / -j2; target >= 1.8)\n" "batch 50 files -j2 vs -j1" \
  "$j2" "$j1" "$(awk "BEGIN{print $j1/$j2}")" "$(awk "BEGIN{print $m2/1024}")" "$(awk "BEGIN{print $m1/1024}")"

if [[ "${ORTAVO_BENCH_HOUR:-0}" == 1 ]]; then
  sox -n -r 44100 -c 2 -b 16 "$work/hour.wav" synth 3600 pinknoise vol 0.25 2>/dev/null
  read -r ht hm < <(runs=1 best_of "$ortavo" convert -q "$work/hour.wav" "$work/hour.mp3")
  printf "%-26s %9.2f %9s %7s %10.1f   (target < 32 MiB)\n" "one hour WAV->MP3" "$ht" "-" "-" \
    "$(awk "BEGIN{print $hm/1024}")"
fi
