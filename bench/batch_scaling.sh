#!/usr/bin/env bash
# batch_scaling.sh [BUILD_DIR]: how `ortavo batch` uses two cores, and how a
# single `ortavo convert` compares with the lame command.
#   1. batch -j1 against -j2 on 40 two-second files and on 8 thirty-second
#      files, WAV->MP3 and MP3->WAV (target: -j2 at least 1.8x faster).
#   2. one convert of five minutes against lame at the same settings, CBR 128
#      and VBR 3 (target: within 2 %, the same MP3 frames), with peak memory
#      (target: under 8 MiB).
# Best of ORTAVO_BENCH_RUNS runs (default 3; four times as many for the
# MP3->WAV rows), -j1 and -j2 in turn. The load average is printed before
# and after, and first what two side-by-side encodes gain over one: on a busy
# machine, or a host that shares its cores, the ratios mean little.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# make_tree DIR COUNT SECONDS: COUNT different WAVs and their MP3s (lame -b 128).
make_tree() {
  mkdir -p "$1/wav" "$1/mp3"
  for i in $(seq -w 1 "$2"); do
    sox -n -r 44100 -b 16 -c 2 "$1/wav/f$i.wav" synth "$3" pinknoise sine $((200 + 10 * 10#$i)) \
      tremolo 2 40 vol 0.5
    lame --quiet -b 128 "$1/wav/f$i.wav" "$1/mp3/f$i.mp3"
  done
}
make_tree "$work/short" 40 2
make_tree "$work/long" 8 30

# What two cores give this machine: the same encode twice side by side
# against once, in one shell each. A shared host can give a second core less
# than a whole one; no batch goes faster than this.
make_music "$work/ceiling.wav" 30
one_command=(bash -c 'lame --quiet -b 128 "$0" "$0.1.mp3"' "$work/ceiling.wav")
two_command=(bash -c 'lame --quiet -b 128 "$0" "$0.1.mp3" & lame --quiet -b 128 "$0" "$0.2.mp3"; wait' \
  "$work/ceiling.wav")
{ read -r one; read -r two; } < <(best_of_pair one_command two_command)
echo "two encodes side by side take $(awk -v a="${one%% *}" -v b="${two%% *}" 'BEGIN{printf "%.2f", b/a}')x" \
  "one's time: the most two workers can gain here is $(awk -v a="${one%% *}" -v b="${two%% *}" \
  'BEGIN{printf "%.2f", 2*a/b}')x"

report_header
for set in short long; do
  for to in mp3 wav; do
    from=$([[ "$to" == mp3 ]] && echo wav || echo mp3)
    # Decoding a set takes a tenth of encoding it: more runs steady those rows.
    rows_runs=$([[ "$to" == wav ]] && echo $((runs * 4)) || echo "$runs")
    j1_command=("$ortavo" batch -q -j 1 --to "$to" "$work/$set/$from" "$work/out-$set-$to-1")
    j2_command=("$ortavo" batch -q -j 2 --to "$to" "$work/$set/$from" "$work/out-$set-$to-2")
    { read -r j1; read -r j2; } < <(runs=$rows_runs best_of_pair j1_command j2_command)
    count=$(ls "$work/$set/$from" | wc -l)
    report "batch $count ${from^^}->${to^^} -j2/-j1" "$j2" "$j1" \
      "speed-up $(awk -v a="${j1%% *}" -v b="${j2%% *}" 'BEGIN{printf "%.2f", a/b}')x"
  done
done

make_music "$work/five.wav" 300
lame_same=(--quiet --noreplaygain -m j --nores -o)
for mode in cbr128 vbr3; do
  case "$mode" in
    cbr128) ours_opts=(--bitrate 128); lame_opts=(-b 128) ;;
    vbr3) ours_opts=(--vbr --vbr-quality 3 --bitrate 32 --max-bitrate 192); lame_opts=(-V 3 -b 32 -B 192) ;;
  esac
  # One encoding thread, as lame: a file of a minute or more otherwise takes
  # every core (bench/convert_threads.sh measures that).
  ours="$(best_of "$ortavo" convert -q --threads 1 "${ours_opts[@]}" "$work/five.wav" "$work/ours-$mode.mp3")"
  theirs="$(best_of lame "${lame_same[@]}" "${lame_opts[@]}" "$work/five.wav" "$work/lame-$mode.mp3")"
  same="different MP3 frames"
  if cmp -s <(mp3_frames "$work/ours-$mode.mp3" --after-header) \
    <(mp3_frames "$work/lame-$mode.mp3" --after-header); then
    same="same MP3 frames as lame"
  fi
  report "convert 5 min WAV->MP3 $mode" "$ours" "$theirs" "$same"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "targets: batch speed-up >= 1.8x; convert ratio <= 1.02; convert peak < 8 MiB"
