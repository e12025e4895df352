# Sourced by the benchmark scripts: a Release build, the inputs, and timing.
# Callers set `root` (the project folder) before sourcing and may set `runs`.

runs="${runs:-${ORTAVO_BENCH_RUNS:-3}}"

# bench_build DIR TARGET...: configures a Release build without sanitizers
# and builds the targets in it.
bench_build() {
  local dir="$1"; shift
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORTAVO_SANITIZE=OFF \
    -DORTAVO_BUILD_TESTS=OFF -DORTAVO_BUILD_QT=OFF -DORTAVO_BUILD_BENCH=ON >/dev/null
  cmake --build "$dir" --target "$@" -j"$(nproc)" >/dev/null
}

# bench_start TARGET...: builds the targets in $build (see bench_build) and
# makes the scratch folder $work, removed when the script ends.
bench_start() {
  bench_build "$build" "$@"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}

# mp3_frames FILE [--after-header]: writes the MP3 frames of FILE, without
# an ID3v2 tag at the start and the 128-byte ID3v1 tag at the end; with
# --after-header also without the first frame (LAME's Info/Xing frame).
mp3_frames() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
start = 0
if d[:3] == b'ID3':
    size = 0
    for b in d[6:10]:
        size = size << 7 | (b & 0x7F)
    start = 10 + size + (10 if d[5] & 0x10 else 0)
end = len(d) - 128 if d[-128:-125] == b'TAG' else len(d)
d = d[start:end]
if sys.argv[2:] == ['--after-header']:
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    length = 144000 * rates[d[2] >> 4] // [44100, 48000, 32000][(d[2] >> 2) & 3] + ((d[2] >> 1) & 1)
    d = d[length:]
sys.stdout.buffer.write(d)
PY
}

# make_music FILE SECONDS: 44.1 kHz 16-bit stereo with a spectrum: pink noise
# with a slow tremolo, a sine underneath.
make_music() {
  sox -n -r 44100 -b 16 -c 2 "$1" synth "$2" pinknoise sine 220 tremolo 2 40 vol 0.5
}

# time_once CMD...: seconds one run of CMD takes by the shell's microsecond
# clock, with nothing between the shell and CMD (/usr/bin/time's own start
# takes some 3.5 ms here, a tenth of the shortest rows; its %e counts in
# 10 ms steps). Dirty pages of earlier runs are written out first, so that
# the disk's writeback does not take a core during the run.
time_once() {
  sync
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}'
}

# peak_kib CMD...: the peak resident memory of one run of CMD, in KiB.
peak_kib() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
}

# faster A B: the smaller of two times; B may be empty.
faster() {
  awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a < b) ? a : b}'
}

# best_of CMD...: prints "seconds peak-KiB": the fastest of $runs runs, and
# the peak of one more.
best_of() {
  local best=""
  for _ in $(seq "$runs"); do best="$(faster "$(time_once "$@")" "$best")"; done
  echo "$best $(peak_kib "$@")"
}

# best_of_pair A B: like best_of for the two commands held in the arrays
# named A and B, run in turn, so that both see the same machine: a run of
# one after the other lets a change in load in between pass for a speed-up.
# Prints A's line, then B's.
best_of_pair() {
  local -n first="$1" second="$2"
  local best1="" best2=""
  for _ in $(seq "$runs"); do
    best1="$(faster "$(time_once "${first[@]}")" "$best1")"
    best2="$(faster "$(time_once "${second[@]}")" "$best2")"
  done
  echo "$best1 $(peak_kib "${first[@]}")"
  echo "$best2 $(peak_kib "${second[@]}")"
}

# report NAME "OURS" "THEIRS" NOTE: one row of seconds, ratio and MiB.
report() {
  awk -v n="$1" -v o="$2" -v t="$3" -v note="$4" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-28s %9.4f %9.4f %7.3f %11.1f %11.1f  %s\n", n, a[1], b[1], a[1] / b[1], a[2] / 1024, b[2] / 1024, note }'
}

report_header() {
  printf '%-28s %9s %9s %7s %11s %11s\n' task ortavo_s tool_s ratio ortavo_MiB tool_MiB
}
