#!/usr/bin/env bash
# Time and peak memory of `ortavo info` and `ortavo convert --copy-tags` on an
# MP3 whose ID3v2 title is huge (64 MiB by default), beside mutagen reading
# the same tag. Ortavo keeps 64 KiB of any one frame and skips the rest
# unread, so both stay far below the size of the tag: the targets are under
# 2 s and 64 MiB for `info`.
#   bench/id3_huge_title.sh [title size in MiB] [build dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/common.sh"
mb="${1:-64}"
build="${2:-$root/build-bench}"
bench_build "$build" ortavo lame_enc
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cp "$root/tests/data/mp3/cbr_128k.mp3" "$tmp/huge.mp3"
/usr/bin/python3 - "$tmp/huge.mp3" "$mb" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2, TPE1
tag = ID3()
tag.add(TIT2(encoding=3, text="t" * (int(sys.argv[2]) << 20)))
tag.add(TPE1(encoding=3, text="after the title"))
tag.save(sys.argv[1], v2_version=4)
PY
artist="$("$build/bin/ortavo" info --json "$tmp/huge.mp3" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["Tag_Artist"])')"
[[ "$artist" == "after the title" ]] || { echo "the frame after the title was not read: '$artist'" >&2; exit 1; }

info="$(best_of "$build/bin/ortavo" info "$tmp/huge.mp3")"
copy="$(best_of "$build/bin/ortavo" convert -q --copy-tags "$tmp/huge.mp3" "$tmp/out.mp3")"
mutagen="$(best_of /usr/bin/python3 -c 'import sys, mutagen.id3; mutagen.id3.ID3(sys.argv[1])' "$tmp/huge.mp3")"
echo "title: $mb MiB"
report_header
report "info" "$info" "$mutagen" "tool: mutagen reads the tag"
report "convert --copy-tags" "$copy" "$mutagen" "tool: mutagen reads the tag"
awk -v s="${info%% *}" -v k="${info##* }" 'BEGIN {
  ok = s < 2 && k < 64 * 1024
  printf "info target (< 2 s, < 64 MiB): %s\n", ok ? "met" : "MISSED"
  exit !ok }'
