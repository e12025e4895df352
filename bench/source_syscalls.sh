#!/usr/bin/env bash
# Counts what `ortavo convert` asks of the system for its source: how often
# the source file is opened, and the read, lseek and fstat calls on its
# descriptors, beside every system call of the run (strace -f).
# Usage: bench/source_syscalls.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc
ortavo="$build/bin/ortavo"
make_music "$work/in.wav" 10
lame --quiet -b 128 --tt Title --ta Artist "$work/in.wav" "$work/in.mp3"

# count SRC DST: one line of counts for `ortavo convert -q SRC DST`.
count() {
  rm -f "$2"
  strace -f -qq -o "$work/trace" "$ortavo" convert -q "$1" "$2" >/dev/null 2>&1
  /usr/bin/python3 - "$1" "$work/trace" <<'PY'
import re, sys
source, trace = sys.argv[1], sys.argv[2]
opens = reads = seeks = stats = total = 0
fds = set()
for line in open(trace):
    m = re.match(r'\d+\s+(\w+)\((.*)', line)
    if not m:
        continue
    call, rest = m.groups()
    total += 1
    fd = rest.split(',')[0].rstrip(')')
    if call == 'openat' and '"%s"' % source in rest:
        opens += 1
        r = re.search(r'=\s*(-?\d+)', rest)
        if r and int(r.group(1)) >= 0:
            fds.add(r.group(1))
    elif fd in fds:
        if call in ('read', 'pread64'):
            reads += 1
        elif call == 'lseek':
            seeks += 1
        elif call in ('fstat', 'newfstatat'):
            stats += 1
        elif call == 'close':
            fds.discard(fd)
print(f"{opens:6} {reads:6} {seeks:6} {stats:6} {total:8}")
PY
}

printf '%-10s %6s %6s %6s %6s %8s\n' run opens reads lseeks fstats syscalls
printf '%-10s %s\n' "WAV->MP3" "$(count "$work/in.wav" "$work/o.mp3")"
printf '%-10s %s\n' "MP3->WAV" "$(count "$work/in.mp3" "$work/o.wav")"
printf '%-10s %s\n' "WAV->WAV" "$(count "$work/in.wav" "$work/o2.wav")"
