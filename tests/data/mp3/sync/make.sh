#!/bin/sh
# Makes MP3 files on which the frame sync must decide as mpg123 and ffmpeg
# do, from lame's and ffmpeg's encodes of short tones, cut and spliced at
# fixed offsets. Run from anywhere:
#   sh tests/data/mp3/sync/make.sh
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -q -D -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 0.5 sine 440 sine 660 gain -6
sox -q -D -n -r 32000 -c 2 -b 16 "$tmp/s32.wav" synth 1.728 sine 440 sine 660 gain -6
sox -q -D -n -r 16000 -c 2 -b 16 "$tmp/a16.wav" synth 2 sine 300 sine 500 gain -6
sox -q -D -n -r 16000 -c 2 -b 16 "$tmp/b16.wav" synth 2 sine 700 sine 200 gain -6

lame_q() { lame --quiet --nohist "$@"; }
# No LAME header: nothing trims the output to the encoder's length, so a frame
# taken from junk would show in it.
lame_q -t -b 128 "$tmp/s44.wav" "$tmp/s44.mp3"
lame_q -t -b 128 "$tmp/s44.wav" "$tmp/c128.mp3"
# MPEG-2 at 16 kHz and 144 kbit/s: 648-byte frames, no padding.
lame_q -t -b 144 --resample 16 "$tmp/a16.wav" "$tmp/a16.mp3"
lame_q -t -b 144 --resample 16 "$tmp/b16.wav" "$tmp/b16.mp3"
# Layer II at 32 kHz and 192 kbit/s: 864-byte frames, no padding.
ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact -i "$tmp/s32.wav" \
  -c:a mp2 -b:a 192k -f mp2 "$tmp/l2.mp2"

"$PY" - "$tmp" <<'PYEOF'
import random, sys
tmp = sys.argv[1]
def read(name):
    return open("%s/%s" % (tmp, name), "rb").read()
def frame_starts(data, length_of):
    starts, at = [], 0
    while len(data) - at >= 4:
        starts.append(at)
        at += length_of(data[at:at + 4])
    return starts
def mpeg1_l3_length(h):
    kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][h[2] >> 4]
    return 144000 * kbps // 44100 + ((h[2] >> 1) & 1)
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def id3v23(total):
    body = b"TIT2" + (6).to_bytes(4, "big") + b"\x00\x00" + b"\x00Title"
    body += bytes(total - 10 - len(body))
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body

# Free-format Layer II whose channel mode changes from frame to frame:
# stereo, then joint stereo with mode extension 3, 2, 1, 0, repeating.
l2 = bytearray(read("l2.mp2"))
modes = [0x00, 0x70, 0x60, 0x50, 0x40]
for i in range(len(l2) // 864):
    at = i * 864
    l2[at + 2] &= 0x0F
    l2[at + 3] = (l2[at + 3] & 0x0F) | modes[i % 5]
open("free_format_layer2_modes.mp3", "wb").write(bytes(l2))

# Two stray bytes between two frames near the end, then 3,000 bytes of
# random junk to the end of the file, holding two false syncs of the
# stream's own kind, each followed where its frame would end by a valid
# header of another kind (MPEG-2, then Layer II).
s44 = read("s44.mp3")
starts = frame_starts(s44, mpeg1_l3_length)
gap = starts[-3]
rng = random.Random(20261214)
junk = bytearray(rng.randrange(255) for _ in range(3000))
junk[600:604] = b"\xff\xfb\x90\x44"
junk[1017:1021] = b"\xff\xf3\x90\x44"
junk[1800:1804] = b"\xff\xfb\x90\x44"
junk[2217:2221] = b"\xff\xfd\x94\x44"
junk = bytes(junk)
open("gap_then_junk.mp3", "wb").write(s44[:gap] + b"\x00\x00" + s44[gap:] + junk)
open("gap_then_junk_undamaged.mp3", "wb").write(s44)

# A download cut short: a tag, one whole frame, the first 180 bytes of the
# next; 1,000 bytes in all.
c128 = read("c128.mp3")
open("cut_after_one_frame.mp3", "wb").write(id3v23(1000 - 417 - 180) + c128[:417 + 180])

# A splice: two frames of one encode, the second overlapped by the first
# frame of another, which starts 41 bytes before the second's end.
a16, b16 = read("a16.mp3"), read("b16.mp3")
open("splice_overlap.mp3", "wb").write(a16[:2 * 648 - 41] + b16[3 * 648:])
PYEOF
