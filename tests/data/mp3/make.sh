#!/bin/sh
# Makes the MP3 source's fixtures with lame, ffmpeg, sox and mutagen. Each
# holds half a second of a sine, so they stay a few KB. Run from anywhere:
#   sh tests/data/mp3/make.sh
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3  # Debian's python, which has mutagen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -q -D -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 0.5 sine 440 sine 660 gain -6
sox -q -D -n -r 48000 -c 2 -b 16 "$tmp/s48.wav" synth 0.5 sine 440 sine 660 gain -6
sox -q -D -n -r 44100 -c 1 -b 16 "$tmp/m44.wav" synth 0.5 sine 440 gain -6

lame_q() { lame --quiet --nohist "$@"; }
ffmpeg_q() { ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact "$@"; }

# Constant bit rate without any VBR header (-t): timing from the file size.
lame_q -t -b 32 --resample 32 "$tmp/s44.wav" cbr_32k_32khz.mp3
lame_q -t -b 128 "$tmp/s44.wav" cbr_128k.mp3
lame_q -t -b 320 "$tmp/s48.wav" cbr_320k_48khz.mp3
lame_q -t -b 64 -m m "$tmp/m44.wav" mono_64k.mp3
# lame's default CBR output starts with an "Info" frame, which is not "Xing".
lame_q -b 128 "$tmp/s44.wav" lame_cbr_info.mp3
# VBR: a "Xing" frame with frame count, byte count and table of contents.
lame_q -V 4 "$tmp/s44.wav" lame_vbr_xing.mp3
# Low sampling frequencies: MPEG-2 (22,050 Hz) and MPEG-2.5 (8,000 Hz).
ffmpeg_q -i "$tmp/s44.wav" -ar 22050 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 \
  -map_metadata -1 mpeg2_22khz.mp3
lame_q -t -b 16 --resample 8 "$tmp/s44.wav" mpeg25_8khz.mp3
# Free format: no bit-rate index, the frame length is found from the next frame.
lame_q -t --freeformat -b 200 "$tmp/s44.wav" free_format.mp3
# MPEG-1 Layer II in a file named .mp3.
ffmpeg_q -i "$tmp/s44.wav" -c:a mp2 -b:a 192k -f mp2 layer2.mp3
# 1,000 bytes of text before the first frame.
{ head -c 1000 /dev/zero | tr '\0' 'j'; cat cbr_128k.mp3; } > junk_before_frame.mp3

# ID3 tags. `tag` writes an ID3v2.3 tag of exactly $2 bytes (header included)
# with mutagen, then the remaining arguments as frames.
tag() {
  "$PY" - "$@" <<'PYEOF'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TYER, TCON, COMM
path, total = sys.argv[1], int(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=0, text="Fixture title"))
t.add(TPE1(encoding=0, text="Fixture artist"))
t.add(TALB(encoding=0, text="Fixture album"))
t.add(TRCK(encoding=0, text="3"))
t.add(TYER(encoding=0, text="2004"))
t.add(TCON(encoding=0, text="(13)"))
t.add(COMM(encoding=0, lang="eng", desc="", text="Fixture comment"))
t.save(path, v2_version=3, v1=0, padding=lambda info: 0)
with open(path, "rb") as f:
    head = f.read(10)
used = 10 + ((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9])
t.save(path, v2_version=3, v1=0, padding=lambda info: total - used)
PYEOF
}
cp cbr_128k.mp3 id3v2_1k.mp3 && tag id3v2_1k.mp3 1024
cp cbr_128k.mp3 id3v2_4k.mp3 && tag id3v2_4k.mp3 4096
cp cbr_32k_32khz.mp3 id3v2_60k.mp3 && tag id3v2_60k.mp3 60000
# The tag ends beyond 65,536, as cover art often makes it.
cp cbr_32k_32khz.mp3 id3v2_beyond_64k.mp3 && tag id3v2_beyond_64k.mp3 70000
cp lame_vbr_xing.mp3 id3v2_vbr_xing.mp3 && tag id3v2_vbr_xing.mp3 2048
# ID3v2.4 as ffmpeg writes it.
ffmpeg_q -i "$tmp/s44.wav" -c:a libmp3lame -b:a 96k -write_xing 0 -id3v2_version 4 \
  -metadata title="ffmpeg title" -metadata artist="ffmpeg artist" ffmpeg_id3v24.mp3
# Both tags with different values: the ID3v2 values win.
cp cbr_128k.mp3 id3v2_and_id3v1.mp3 && tag id3v2_and_id3v1.mp3 1024
id3v2 -1 -t "V1 title" -a "V1 artist" id3v2_and_id3v1.mp3
cp cbr_128k.mp3 id3v1_only.mp3
id3v2 -1 -t "V1 title" -a "V1 artist" -g 13 -T 5 id3v1_only.mp3

# False frame syncs: four bytes that pass as a header but are not followed by
# a second one where their frame would end. Each is read by ffprobe and mpg123
# as the audio behind it.
"$PY" - <<'PYEOF'
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def id3v23(frames, padding):
    body = frames + bytes(padding)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body
def frame(fid, data):
    return fid + len(data).to_bytes(4, "big") + b"\x00\x00" + data
mono = open("mono_64k.mp3", "rb").read()
stereo = open("cbr_128k.mp3", "rb").read()
first_tag = id3v23(frame(b"TIT2", b"\x00First tag"), 200)
# Junk holding an MPEG-2 24 kHz stereo sync before 44.1 kHz mono audio.
junk = bytearray(b"j" * 600)
junk[100:104] = b"\xff\xf3\x94\x44"
open("false_sync_in_junk.mp3", "wb").write(bytes(junk) + mono)
# Two ID3v2 tags in a row; a PRIV frame of the second holds a 32 kHz sync.
second_tag = id3v23(frame(b"PRIV", b"ortavo\x00" + b"\x01" * 20 + b"\xff\xfb\x98\x44" + b"\x02" * 40), 100)
open("two_id3v2_tags.mp3", "wb").write(first_tag + second_tag + stereo)
# The first frame's header damaged into MPEG-2 16 kHz free format.
damaged = bytearray(mono)
damaged[0:4] = b"\xff\xf3\x08\xc4"
open("damaged_first_frame.mp3", "wb").write(bytes(damaged))
# Zeros after the ID3v2 tag holding a sync of the audio's own kind, which
# would make the audio (and its duration) start too early.
junk = bytearray(480)
junk[40:44] = b"\xff\xfb\x90\x44"
open("junk_after_id3v2.mp3", "wb").write(first_tag + bytes(junk) + stereo)
PYEOF
