#!/bin/sh
# Peak memory and time of tagging a large file that has no ID3v2 tag yet (the
# whole file moves behind the tag): Ortavo's WriteID3v2Tag against mutagen's
# mid3v2, the tool a user would otherwise run, on identical sparse files.
#   bench/id3_write_memory.sh [size in MiB] [build dir]
# The build dir is a Release build with benchmarks (default build-release).
set -eu
mb=${1:-1024}
build=${2:-$(dirname "$0")/../build-release}
bench="$build/bin/bench_ID3Write"
[ -x "$bench" ] || { echo "build bench_ID3Write first ($bench)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

peak_kib() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
seconds() { sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }

ORTAVO_ID3_BENCH_MB=$mb TMPDIR=$tmp /usr/bin/time -v "$bench" --benchmark_min_time=0 \
  >"$tmp/ortavo.out" 2>"$tmp/ortavo.time"
grep BM_ "$tmp/ortavo.out"

printf '\377\373\220\144' >"$tmp/m.mp3"
truncate -s "${mb}M" "$tmp/m.mp3"
/usr/bin/time -v mid3v2 -a Artist -t Title -A Album -c Comment "$tmp/m.mp3" 2>"$tmp/mutagen.time"

ours=$(peak_kib "$tmp/ortavo.time")
theirs=$(peak_kib "$tmp/mutagen.time")
echo "file: ${mb} MiB, no tag before"
echo "ortavo  WriteID3v2Tag: peak RSS $((ours / 1024)) MiB (2 tagging runs, $(seconds "$tmp/ortavo.time") incl. setup)"
echo "mutagen mid3v2:        peak RSS $((theirs / 1024)) MiB ($(seconds "$tmp/mutagen.time"))"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "peak memory ratio ortavo/mutagen: %.2f\n", a / b }'
