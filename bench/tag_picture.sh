#!/usr/bin/env bash
# tag_picture.sh [BUILD_DIR] [SECONDS]: what carrying a 5 MB cover picture
# costs an MP3 → MP3 run with --copy-tags. The same song (3 minutes of music
# by default, lame at 320 kbit/s) with and without the picture in its
# ID3v2.4 tag (written by mutagen) is converted to 128 kbit/s, the two runs
# in turn; prints both times and peaks, the time the picture adds (target:
# under 10 %) and the memory it adds against its size (target: under 2×).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
seconds="${2:-180}"
source "$root/bench/common.sh"
bench_start ortavo lame_enc

make_music "$work/song.wav" "$seconds"
lame --quiet -b 320 "$work/song.wav" "$work/bare.mp3"
cp "$work/bare.mp3" "$work/cover.mp3"
/usr/bin/python3 - "$work/cover.mp3" <<'PY'
import random, sys
from mutagen.id3 import ID3, APIC, TIT2
# 5 MB that begin as a JPEG, seeded: the same picture on every run.
picture = b"\xff\xd8\xff\xe0" + random.Random(5).randbytes(5_000_000 - 4)
tag = ID3()
tag.add(TIT2(encoding=3, text="Song"))
tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="front", data=picture))
tag.save(sys.argv[1], v2_version=4)
PY
/usr/bin/python3 - "$work/bare.mp3" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2
tag = ID3()
tag.add(TIT2(encoding=3, text="Song"))
tag.save(sys.argv[1], v2_version=4)
PY

with_cover=("$build/bin/ortavo" convert -q --copy-tags --bitrate 128 "$work/cover.mp3" "$work/out_cover.mp3")
without=("$build/bin/ortavo" convert -q --copy-tags --bitrate 128 "$work/bare.mp3" "$work/out_bare.mp3")
mapfile -t rows < <(best_of_pair with_cover without)
/usr/bin/python3 - "$work/out_cover.mp3" <<'PY'
import sys
from mutagen.id3 import ID3
pictures = ID3(sys.argv[1]).getall("APIC")
assert len(pictures) == 1 and len(pictures[0].data) == 5_000_000, "the picture did not come through whole"
PY

echo "MP3 → MP3 at 128 kbit/s, ${seconds} s of music, --copy-tags"
printf '%-24s %9s %11s\n' source seconds peak_MiB
awk -v a="${rows[0]}" -v b="${rows[1]}" 'BEGIN {
  split(a, c, " "); split(b, d, " ");
  printf "%-24s %9.3f %11.1f\n", "with a 5 MB picture", c[1], c[2] / 1024;
  printf "%-24s %9.3f %11.1f\n", "without", d[1], d[2] / 1024;
  printf "time added: %.1f %% (target under 10 %%)\n", (c[1] / d[1] - 1) * 100;
  printf "memory added: %.2f× the picture (target under 2×)\n", (c[2] - d[2]) * 1024 / 5000000 }'
