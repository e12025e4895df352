#!/usr/bin/env bash
# hires_resample.sh [BUILD_DIR]: `ortavo convert --bits 24 --rate 48000` of a
# five-minute 24-bit 96 kHz stereo WAV against sox doing the same work (rate
# -h, no dither, 24-bit output), in the same run: seconds, ratio, peak memory
# (target: under 8 MiB), and how far apart the two outputs are (SNR of ours
# against sox's, both 24-bit, over the whole band and below 20 kHz). Best of
# ORTAVO_BENCH_RUNS runs (default 3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
sox -R -D -n -r 96000 -b 24 -c 2 "$work/in.wav" synth 300 pinknoise sine 997 tremolo 2 40 vol 0.5

ours=("$ortavo" convert -q --rate 48000 --bits 24 --channels 2 "$work/in.wav" "$work/ours.wav")
theirs=(sox -D "$work/in.wav" -b 24 "$work/sox.wav" rate -h 48000)
report_header
{ read -r o; read -r t; } < <(best_of_pair ours theirs)
report "WAV 24/96 -> 24/48" "$o" "$t" "sox -D -b 24 rate -h"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "lengths (samples): ours $(soxi -s "$work/ours.wav") sox $(soxi -s "$work/sox.wav")"
# Over the whole band and below 20 kHz: sox's rate -h lets a little more of
# the band edge (22-24 kHz) through than libsoxr's HQ filter, which a
# broadband source like this one fills, so the whole-band figure is mostly
# the two filters' transition bands, not precision.
/usr/bin/python3 - "$work/ours.wav" "$work/sox.wav" <<'PY'
import subprocess, sys
import numpy as np
def samples(path):
    raw = subprocess.run(['sox', path, '-t', 'raw', '-e', 'signed', '-b', '32', '-'],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, '<i4').reshape(-1, 2).astype(np.float64) / 2**31
a, b = samples(sys.argv[1]), samples(sys.argv[2])
n = min(len(a), len(b))
a, b = a[:n], b[:n]
print('ours against sox: %.1f dB SNR over the whole band, largest difference %d steps of 24 bits'
      % (10 * np.log10(np.sum(b ** 2) / max(np.sum((a - b) ** 2), 1e-30)), round(np.max(np.abs(a - b)) * 2**23)))
signal = noise = 0.0
for c in range(2):
    keep = np.fft.rfftfreq(n, 1 / 48000) < 20000
    B, D = np.fft.rfft(b[:, c])[keep], np.fft.rfft(a[:, c] - b[:, c])[keep]
    signal += np.sum(np.abs(B) ** 2)
    noise += np.sum(np.abs(D) ** 2)
print('ours against sox: %.1f dB SNR below 20 kHz' % (10 * np.log10(signal / max(noise, 1e-30))))
PY
echo "target: peak memory under 8 MiB"
