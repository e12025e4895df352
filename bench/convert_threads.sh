#!/usr/bin/env bash
# convert_threads.sh [BUILD_DIR]: converts ten minutes of 44.1 kHz stereo
# music to MP3 with `ortavo convert`, CBR 128 kbit/s and VBR quality 2, on two
# threads against one, and prints the times, the speed-up and the peak memory
# of each. Best of $runs runs per command. The machine's load average is
# printed with the figures: other work on the cores lowers the speed-up.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_build "$build" ortavo lame_enc
ortavo="$build/bin/ortavo"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_music "$work/in.wav" 600

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %9s %9s %7s %11s %11s\n' task 2threads_s 1thread_s speedup 2threads_MiB 1thread_MiB
for mode in cbr128 vbr2; do
  case "$mode" in
    cbr128) opts=(--bitrate 128) ;;
    vbr2) opts=(--vbr --vbr-quality 2) ;;
  esac
  two="$(best_of "$ortavo" convert -q --threads 2 "${opts[@]}" "$work/in.wav" "$work/two.mp3")"
  one="$(best_of "$ortavo" convert -q --threads 1 "${opts[@]}" "$work/in.wav" "$work/one.mp3")"
  awk -v n="$mode" -v a="$two" -v b="$one" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%-28s %9.2f %9.2f %7.2f %11.1f %11.1f\n", n, x[1], y[1], y[1] / x[1], x[2] / 1024, y[2] / 1024 }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "target: speedup >= 1.8, peak memory < 16 MiB"
