#!/usr/bin/env bash
# Times `ortavo convert` and `ortavo batch` beside the tools a user would
# otherwise run, on the same inputs in the same run, and prints the ratios
# and peak memory. Usage: bench/ortavo_vs_tools.sh [BUILD_DIR]
#   ORTAVO_BENCH_RUNS   runs per command, the best one kept (default 3)
#   ORTAVO_BENCH_HOUR=1 also converts a one-hour WAV to MP3 (peak memory)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
make_music "$work/in.wav" 300
lame --quiet -b 128 "$work/in.wav" "$work/in.mp3"

# The command's settings next to the lame options that mean the same: joint
# stereo, no bit reservoir, LAME's default algorithm quality (no -q), not
# marked original; one encoding thread, as lame.
lame_same=(--quiet --noreplaygain -m j --nores -o)

report_header
report "WAV->MP3 CBR 128" \
  "$(best_of "$ortavo" convert -q --threads 1 --bitrate 128 "$work/in.wav" "$work/o1.mp3")" \
  "$(best_of lame "${lame_same[@]}" -b 128 "$work/in.wav" "$work/t1.mp3")" "lame -b 128"
report "WAV->MP3 VBR 3" \
  "$(best_of "$ortavo" convert -q --threads 1 --vbr --vbr-quality 3 "$work/in.wav" "$work/o2.mp3")" \
  "$(best_of lame "${lame_same[@]}" -V 3 -b 32 -B 192 "$work/in.wav" "$work/t2.mp3")" "lame -V 3"
report "MP3->WAV" \
  "$(best_of "$ortavo" convert -q "$work/in.mp3" "$work/o3.wav")" \
  "$(best_of mpg123 -q -w "$work/t3.wav" "$work/in.mp3")" "mpg123 -w"
report "WAV->WAV 48 kHz" \
  "$(best_of "$ortavo" convert -q --rate 48000 "$work/in.wav" "$work/o4.wav")" \
  "$(best_of sox -D "$work/in.wav" "$work/t4.wav" rate -h 48000)" "sox -D rate -h"

# Fifty short files, one worker against two: the first column is -j2.
mkdir -p "$work/batch"
for i in $(seq -w 1 50); do
  sox -n -r 44100 -c 2 -b 16 "$work/batch/f$i.wav" synth 6 pinknoise vol 0.5
done
j1_command=("$ortavo" batch -q -j 1 --to mp3 "$work/batch" "$work/out1")
j2_command=("$ortavo" batch -q -j 2 --to mp3 "$work/batch" "$work/out2")
{ read -r j1; read -r j2; } < <(best_of_pair j1_command j2_command)
report "batch 50 files -j2 vs -j1" "$j2" "$j1" "speed-up $(awk -v a="${j1%% *}" -v b="${j2%% *}" 'BEGIN{printf "%.2f", a/b}')x"

if [[ "${ORTAVO_BENCH_HOUR:-0}" == 1 ]]; then
  make_music "$work/hour.wav" 3600
  hour="$(runs=1 best_of "$ortavo" convert -q "$work/hour.wav" "$work/hour.mp3")"
  awk -v h="$hour" 'BEGIN { split(h, a, " "); printf "one hour WAV->MP3: %.1f s, peak %.1f MiB\n", a[1], a[2] / 1024 }'
fi
echo "targets: lame ratio <= 1.05, mpg123/sox ratio <= 1.1, batch speed-up >= 1.8, one hour under 32 MiB"
