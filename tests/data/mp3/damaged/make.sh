#!/bin/sh
# Makes damaged MP3 files, each from lame's encode of three seconds of tones
# (64 kbit/s, so they stay near 24 KB), damaged by seeded random bytes, zeros
# or cuts at fixed offsets; ranges.txt lists each file's damaged byte range
# in the undamaged original. Run from anywhere:
#   sh tests/data/mp3/damaged/make.sh
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -q -D -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 3 sine 300-900 sine 500 gain -8
sox -q -D -n -r 44100 -c 2 -b 16 "$tmp/a44.wav" synth 1.5 sine 300-600 sine 500 gain -8
sox -q -D -n -r 48000 -c 2 -b 16 "$tmp/b48.wav" synth 1.5 sine 600-300 sine 700 gain -8
sox -q -D -n -r 44100 -c 1 -b 16 "$tmp/m44.wav" synth 1.5 sine 400 gain -8
sox -q -D -n -r 44100 -c 2 -b 16 "$tmp/s44b.wav" synth 1.5 sine 800 sine 500 gain -8

lame_q() { lame --quiet --nohist "$@"; }
lame_q -b 64 --resample 44.1 "$tmp/s44.wav" original.mp3
# Two files glued together: 44,100 Hz then 48,000 Hz, and mono then stereo.
lame_q -b 64 --resample 44.1 "$tmp/a44.wav" "$tmp/a44.mp3"
lame_q -b 64 --resample 48 "$tmp/b48.wav" "$tmp/b48.mp3"
lame_q -b 64 --resample 44.1 -m m "$tmp/m44.wav" "$tmp/m44.mp3"
lame_q -b 64 --resample 44.1 "$tmp/s44b.wav" "$tmp/s44b.mp3"
cat "$tmp/a44.mp3" "$tmp/b48.mp3" > rate_change.mp3
cat "$tmp/m44.mp3" "$tmp/s44b.mp3" > mono_then_stereo.mp3
printf 'rate_change.mp3 %s\n' "$(stat -c %s "$tmp/a44.mp3")" > glued.txt
printf 'mono_then_stereo.mp3 %s\n' "$(stat -c %s "$tmp/m44.mp3")" >> glued.txt

"$PY" - <<'PYEOF'
import random
original = open("original.mp3", "rb").read()
size = len(original)
rng = random.Random(20261213)
ranges = []

def save(name, data, damaged):
    open(name, "wb").write(bytes(data))
    ranges.append("%s %s" % (name, " ".join("%d-%d" % r for r in damaged)))

def randomised(spans):
    data = bytearray(original)
    for start, length in spans:
        data[start:start + length] = rng.randbytes(length)
    return data, [(start, start + length) for start, length in spans]

data = bytearray(original)
data[12000:13000] = bytes(1000)
save("zeroed_stretch.mp3", data, [(12000, 13000)])
save("random_stretch.mp3", *randomised([(12000, 400)]))
save("random_stretches.mp3", *randomised([(4000 * i, 50) for i in range(1, 6)]))
save("first_frames.mp3", *randomised([(420, 300)]))
save("last_frames.mp3", *randomised([(size - 400, 300)]))
# A download cut short, padded with zeros to the size it announced.
cut = size * 6 // 10
save("cut_download.mp3", original[:cut] + bytes(size - cut), [(cut, size)])
# The last frame cut in its middle.
save("truncated_last_frame.mp3", original[:size - 100], [(size - 100, size)])
open("ranges.txt", "w").write("\n".join(ranges) + "\n")
PYEOF
