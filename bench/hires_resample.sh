#!/usr/bin/env bash
# hires_resample.sh [BUILD_DIR]: `ortavo convert --bits 24 --rate 48000` of a
# five-minute 24-bit 96 kHz stereo WAV against sox doing the same work (rate
# -h, no dither, 24-bit output), in the same run: seconds, ratio, peak memory
# (target: under 8 MiB), and how far apart the two outputs are (SNR of ours
# against sox's, both 24-bit). Best of ORTAVO_BENCH_RUNS runs (default 3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
sox -D -n -r 96000 -b 24 -c 2 "$work/in.wav" synth 300 pinknoise sine 997 tremolo 2 40 vol 0.5

ours=("$ortavo" convert -q --rate 48000 --bits 24 --channels 2 "$work/in.wav" "$work/ours.wav")
theirs=(sox -D "$work/in.wav" -b 24 "$work/sox.wav" rate -h 48000)
report_header
{ read -r o; read -r t; } < <(best_of_pair ours theirs)
report "WAV 24/96 -> 24/48" "$o" "$t" "sox -D -b 24 rate -h"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "lengths (samples): ours $(soxi -s "$work/ours.wav") sox $(soxi -s "$work/sox.wav")"
/usr/bin/python3 - "$work/ours.wav" "$work/sox.wav" <<'PY'
import subprocess, sys
import numpy as np
def samples(path):
    raw = subprocess.run(['sox', path, '-t', 'raw', '-e', 'signed', '-b', '32', '-'],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, '<i4').astype(np.float64) / 2**31
a, b = samples(sys.argv[1]), samples(sys.argv[2])
n = min(len(a), len(b))
noise = np.sum((a[:n] - b[:n]) ** 2)
print('ours against sox: %.1f dB SNR, largest difference %d steps of 24 bits'
      % (10 * np.log10(np.sum(b[:n] ** 2) / max(noise, 1e-30)), round(np.max(np.abs(a[:n] - b[:n])) * 2**23)))
PY
echo "target: peak memory under 8 MiB"
