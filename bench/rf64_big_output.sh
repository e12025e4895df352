#!/usr/bin/env bash
# WAV output past 4 GiB, run by hand: it writes files of 4 GiB, too slow and
# too large for the unit tests (which check the RF64 header against a small
# limit instead). The source is an RF64 file whose data, 4 GiB and a minute of
# 8 kHz mono 16-bit, is a hole; `ortavo convert` copies it to WAV, and the
# output must be RF64 that sox and ffprobe read to the source's length. Then
# a source a minute short of 4 GiB must come out as plain RIFF. Prints the
# seconds of each conversion beside sox making the same copy.
#   bench/rf64_big_output.sh [BUILD_DIR]
# The scratch folder (TMPDIR) needs 9 GiB free.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs=1
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"

# RF64 head as ffmpeg writes it (16,000 bytes a second), its ds64 sizes set
# to `bytes` of data, the data left a hole.
sparse_rf64() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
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

fail() { echo "FAIL: $*" >&2; exit 1; }
# FILE FORM BYTES SAMPLES: the header's form, the file's length, and the
# length sox and ffprobe read.
check() {
  [ "$(head -c 4 "$1")" = "$2" ] || fail "$1 is not $2"
  [ "$(stat -c %s "$1")" = "$3" ] || fail "$1 is $(stat -c %s "$1") bytes, not $3"
  [ "$(soxi -s "$1")" = "$4" ] || fail "sox reads $(soxi -s "$1") samples of $1, not $4"
  local probed
  probed="$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$1")"
  [ "$probed" = "$4" ] || fail "ffprobe reads $probed samples of $1, not $4"
}

minute=$((16000 * 60))
for data in $((4 * 1024 * 1024 * 1024 + minute)) $((4 * 1024 * 1024 * 1024 - minute)); do
  sparse_rf64 "$work/source.wav" "$data"
  seconds="$(time_once "$ortavo" convert -q --rate 8000 --channels 1 --bits 16 "$work/source.wav" "$work/out.wav")"
  if ((data + 46 > 0xFFFFFFFF + 8)); then
    check "$work/out.wav" RF64 $((data + 82)) $((data / 2))
    form=RF64
  else
    check "$work/out.wav" RIFF $((data + 46)) $((data / 2))
    form=RIFF
  fi
  rm -f "$work/out.wav"
  sox_seconds="$(time_once sox "$work/source.wav" -t wav "$work/sox.wav")"
  rm -f "$work/sox.wav" "$work/source.wav"
  echo "$data bytes of audio -> $form: ortavo ${seconds} s, sox ${sox_seconds} s"
done
echo "OK"
