#!/bin/sh
# WAV output past 4 GiB, run by hand (it writes a 4.1 GiB file, too slow and
# too large for the unit tests, which check the RF64 header with a small
# limit instead). The source is an RF64 file whose 4.1 GiB of data is a hole;
# `ortavo convert` copies it to WAV, and the output must be RF64 that ffprobe
# and sox read to the source's length. Then a source just under the limit
# must come out as plain RIFF. Prints the time of each step beside `sox` doing
# the same copy.
#   bench/rf64_big_output.sh [build dir] [scratch dir]
# The build dir holds bin/ortavo (default build/release); the scratch dir
# needs 9 GiB free (default: a folder under the build dir, removed after).
set -eu
build=${1:-$(dirname "$0")/../build/release}
ortavo="$build/bin/ortavo"
[ -x "$ortavo" ] || { echo "build ortavo first ($ortavo)" >&2; exit 1; }
tmp=$(mktemp -d "${2:-$build}/rf64.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# RF64 head as ffmpeg writes it (8 kHz mono 16-bit: 16,000 bytes a second),
# its ds64 sizes set to `bytes` of data, the data left a hole.
sparse_rf64() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys, os
path, data = sys.argv[1], int(sys.argv[2])
fmt = struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16)
ds64 = struct.pack('<QQQI', 4 + 36 + 24 + 8 + data, data, data // 2, 0)
head = (b'RF64' + b'\xff\xff\xff\xff' + b'WAVE' + b'ds64' + struct.pack('<I', 28) + ds64 +
        b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + b'\xff\xff\xff\xff')
with open(path, 'wb') as f:
    f.write(head)
    f.truncate(len(head) + data)
PY
}

timed() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
check_length() {  # file, expected samples
  samples=$(soxi -s "$1")
  probed=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$1")
  [ "$samples" = "$2" ] || { echo "FAIL: sox reads $samples samples, not $2" >&2; exit 1; }
  [ "$probed" = "$2" ] || { echo "FAIL: ffprobe reads $probed samples, not $2" >&2; exit 1; }
}

big=$((4 * 1024 * 1024 * 1024 + 16000 * 60))   # 4 GiB and one minute
sparse_rf64 "$tmp/big_source.wav" $big
t=$(timed "$ortavo" convert -q --rate 8000 --channels 1 --bits 16 "$tmp/big_source.wav" "$tmp/big.wav")
[ "$(head -c 4 "$tmp/big.wav")" = RF64 ] || { echo "FAIL: output is not RF64" >&2; exit 1; }
[ "$(stat -c %s "$tmp/big.wav")" = $((big + 82)) ] || { echo "FAIL: output length" >&2; exit 1; }
check_length "$tmp/big.wav" $((big / 2))
echo "4 GiB + 1 min source -> RF64 output of $((big + 82)) bytes: ortavo ${t} s"
rm -f "$tmp/big.wav"
t=$(timed sox "$tmp/big_source.wav" -t wav "$tmp/sox.wav")
echo "the same copy by sox: ${t} s"
rm -f "$tmp/sox.wav" "$tmp/big_source.wav"

small=$((4 * 1024 * 1024 * 1024 - 16000 * 60))  # 4 GiB less one minute
sparse_rf64 "$tmp/small_source.wav" $small
t=$(timed "$ortavo" convert -q --rate 8000 --channels 1 --bits 16 "$tmp/small_source.wav" "$tmp/small.wav")
[ "$(head -c 4 "$tmp/small.wav")" = RIFF ] || { echo "FAIL: output under 4 GiB is not plain RIFF" >&2; exit 1; }
[ "$(stat -c %s "$tmp/small.wav")" = $((small + 46)) ] || { echo "FAIL: output length" >&2; exit 1; }
check_length "$tmp/small.wav" $((small / 2))
echo "4 GiB - 1 min source -> RIFF output of $((small + 46)) bytes: ortavo ${t} s"
echo "OK"
