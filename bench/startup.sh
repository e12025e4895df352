#!/usr/bin/env bash
# Times what start-up weighs: `ortavo --version` against `mpg123 --version`,
# and 10- and 60-second MP3->WAV conversions against `mpg123 -w`, each pair
# run in turn; then the libraries each kind of run loads.
# Usage: bench/startup.sh [BUILD_DIR]
#   ORTAVO_BENCH_RUNS   runs per command, the best one kept (default 3; 20 or
#                       more for these short rows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
for seconds in 10 60; do
  make_music "$work/in$seconds.wav" "$seconds"
  lame --quiet -b 128 "$work/in$seconds.wav" "$work/in$seconds.mp3"
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
report_header
ours=("$ortavo" --version)
theirs=(mpg123 --version)
{ read -r o; read -r t; } < <(best_of_pair ours theirs)
report "--version" "$o" "$t" "mpg123 --version"
for seconds in 10 60; do
  ours=("$ortavo" convert -q "$work/in$seconds.mp3" "$work/o.wav")
  theirs=(mpg123 -q -w "$work/t.wav" "$work/in$seconds.mp3")
  { read -r o; read -r t; } < <(best_of_pair ours theirs)
  report "MP3->WAV $seconds s" "$o" "$t" "mpg123 -w"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The shared objects a run maps, by name (the loader's own list).
loaded() {
  LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) .*generating link map.*/\1/p' |
    sed 's,.*/,,; s/\.so.*//' | sort -u | tr '\n' ' '
}
echo "loaded by --version:      $(loaded "$ortavo" --version)"
echo "loaded by MP3->WAV:       $(loaded "$ortavo" convert -q "$work/in10.mp3" "$work/o.wav")"
echo "loaded by WAV->MP3:       $(loaded "$ortavo" convert -q "$work/in10.wav" "$work/o.mp3")"
echo "loaded by WAV->WAV 48 kHz: $(loaded "$ortavo" convert -q --rate 48000 "$work/in10.wav" "$work/o.wav")"
echo "targets: --version ratio <= 1.3, MP3->WAV 10 s <= 1.05, 60 s <= 1.00"
