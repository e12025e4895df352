#!/usr/bin/env bash
# tiny_free_format.sh [BUILD_DIR]: hostile MP3 input, a free-format header
# repeated every eight bytes (no frame at all in it), at 128 KiB, 512 KiB
# and 25 MiB, converted to WAV by `ortavo convert` (which ends with error 8:
# nothing decodes) and decoded by `mpg123 -s` in the same run. Prints times,
# ratios, peak memory and seconds per MiB, which must not grow with the size.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo
# Command substitutions do not inherit `set -e`: a timed command that fails
# (ortavo's error 8) is timed all the same.

report_header
for kib in 128 512 25600; do
  /usr/bin/python3 -c "import sys; open(sys.argv[1], 'wb').write(b'\xff\xfb\x00\x00\x11\x22\x33\x44' * (int(sys.argv[2]) * 128))" \
    "$work/tiny.mp3" "$kib"
  ours="$(best_of "$build/bin/ortavo" convert -q "$work/tiny.mp3" "$work/out.wav")"
  theirs="$(best_of mpg123 -q -s "$work/tiny.mp3")"
  report "tiny frames, $kib KiB" "$ours" "$theirs" \
    "$(awk -v s="${ours%% *}" -v k="$kib" 'BEGIN{printf "ortavo %.4f s/MiB", s * 1024 / k}')"
done
