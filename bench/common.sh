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

# make_music FILE SECONDS: 44.1 kHz 16-bit stereo with a spectrum: pink noise
# with a slow tremolo, a sine underneath.
make_music() {
  sox -n -r 44100 -b 16 -c 2 "$1" synth "$2" pinknoise sine 220 tremolo 2 40 vol 0.5
}

# best_of CMD...: prints "seconds peak-KiB" of the fastest of $runs runs.
best_of() {
  local best="" line
  for _ in $(seq "$runs"); do
    line="$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)"
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best="$line"; fi
  done
  echo "$best"
}

# report NAME "OURS" "THEIRS" NOTE: one row of seconds, ratio and MiB.
report() {
  awk -v n="$1" -v o="$2" -v t="$3" -v note="$4" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-28s %9.2f %9.2f %7.3f %11.1f %11.1f  %s\n", n, a[1], b[1], a[1] / b[1], a[2] / 1024, b[2] / 1024, note }'
}

report_header() {
  printf '%-28s %9s %9s %7s %11s %11s\n' task ortavo_s tool_s ratio ortavo_MiB tool_MiB
}
