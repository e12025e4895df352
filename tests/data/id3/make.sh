#!/bin/sh
# Makes the ID3 fixtures: tags written by independent tools (mutagen, eyeD3,
# id3v2, lame) and hand-built tags with the rarer features, each on a short
# dummy MP3 stream. Run from anywhere; needs sox, lame, eyeD3, id3v2 and
# Debian's python3 with mutagen.
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A tenth of a second of silence: a few hundred bytes of real MP3 frames.
sox -n -r 22050 -c 1 -b 16 "$tmp/silence.wav" trim 0 0.1
lame --quiet -b 8 "$tmp/silence.wav" "$tmp/base.mp3"
fresh() { cp "$tmp/base.mp3" "$1"; }

# --- mutagen -----------------------------------------------------------------
for f in mutagen_v23_latin1.mp3 mutagen_v23_utf16_comm_desc.mp3 mutagen_v24_utf8_cyrillic.mp3 \
         mutagen_v24_utf16_cjk.mp3 mutagen_v24_utf16be.mp3 mutagen_v24_genre_name.mp3; do
  fresh "$f"
done
$PY - <<'PYEOF'
from mutagen.id3 import (ID3, TPE1, TALB, TIT2, TDRC, TCON, COMM, TRCK, TENC, WXXX, TCOP,
                         TCOM, TOPE)

def save(path, version, frames):
    tag = ID3()
    for frame in frames:
        tag.add(frame)
    tag.save(path, v2_version=version, v1=0)

save("mutagen_v23_latin1.mp3", 3, [
    TPE1(encoding=0, text="Café Artist"), TALB(encoding=0, text="Album Ñ"),
    TIT2(encoding=0, text="Title"), TDRC(encoding=0, text="1999"),
    TCON(encoding=0, text="(13)"), COMM(encoding=0, lang="eng", desc="", text="first\nsecond"),
    TRCK(encoding=0, text="3/12"), TENC(encoding=0, text="Encoder"),
    WXXX(encoding=0, desc="", url="http://example.org/"), TCOP(encoding=0, text="(c) 1999"),
    TCOM(encoding=0, text="Composer"), TOPE(encoding=0, text="Original")])
save("mutagen_v23_utf16_comm_desc.mp3", 3, [
    TPE1(encoding=1, text="Zoë"), TIT2(encoding=1, text="Grüße"),
    TCON(encoding=1, text="(17)"), COMM(encoding=1, lang="deu", desc="Beschreibung", text="Kommentar"),
    WXXX(encoding=1, desc="Seite", url="http://example.org/z")])
save("mutagen_v24_utf8_cyrillic.mp3", 4, [
    TPE1(encoding=3, text="Кино"), TALB(encoding=3, text="Группа крови"),
    TIT2(encoding=3, text="Звезда по имени Солнце"), TDRC(encoding=3, text="1988-05-06"),
    TCON(encoding=3, text="(17)Rock"), COMM(encoding=3, lang="rus", desc="", text="Комментарий"),
    TRCK(encoding=3, text="7")])
save("mutagen_v24_utf16_cjk.mp3", 4, [
    TPE1(encoding=1, text="坂本龍一"), TALB(encoding=1, text="音楽図鑑"),
    TIT2(encoding=1, text="𝄞 戦場のメリークリスマス"), TDRC(encoding=1, text="1983"),
    COMM(encoding=1, lang="jpn", desc="説明", text="コメント")])
save("mutagen_v24_utf16be.mp3", 4, [
    TPE1(encoding=2, text="Ελληνικά"), TIT2(encoding=2, text="Title BE"),
    COMM(encoding=2, lang="eng", desc="d", text="big endian")])
save("mutagen_v24_genre_name.mp3", 4, [
    TIT2(encoding=0, text="Genre by name"), TCON(encoding=0, text="Rock"),
    TENC(encoding=0, text="x"), TCOM(encoding=3, text="Dvořák")])
PYEOF

# --- eyeD3, id3v2, lame --------------------------------------------------------
fresh eyed3_v24.mp3
eyeD3 --quiet --no-color -a "Eye Artist" -A "Eye Album" -t "Eye Title" -n 5 -G Jazz -Y 2001 \
  -c "eye comment" eyed3_v24.mp3 >/dev/null
fresh eyed3_v23_utf16.mp3
eyeD3 --quiet --no-color --to-v2.3 --encoding utf16 -a "Мумий Тролль" -t "Владивосток 2000" \
  -G "Pop" eyed3_v23_utf16.mp3 >/dev/null
fresh id3v2tool_v23.mp3
id3v2 -2 -a "Tool Artist" -A "Tool Album" -t "Tool Title" -g 17 -y 1997 -T 4/9 \
  -c "desc":"tool comment":"eng" id3v2tool_v23.mp3
lame --quiet -b 8 --add-id3v2 --tt "Lame Title" --ta "Lame Artist" --tl "Lame Album" --ty 2003 \
  --tc "lame comment" --tn 7 --tg Rock "$tmp/silence.wav" lame_tags.mp3

# --- hand-built tags -----------------------------------------------------------
$PY - "$tmp/base.mp3" <<'PYEOF'
import struct, sys, zlib
audio = open(sys.argv[1], "rb").read()

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame(fid, body, version=3, flags=b"\0\0", plain=False):
    size = struct.pack(">I", len(body)) if version == 3 or plain else syncsafe(len(body))
    return fid.encode() + size + flags + body

def text(fid, s, version=3, enc=0):
    data = s.encode({0: "latin-1", 1: "utf-16", 3: "utf-8"}[enc])
    return frame(fid, bytes([enc]) + data, version)

def header(version, flags, size, mark=b"ID3"):
    return mark + bytes([version, 0, flags]) + syncsafe(size)

def v1(title=b"", artist=b"", track=0, genre=255):
    return (b"TAG" + title.ljust(30, b"\0") + artist.ljust(30, b"\0") + b"".ljust(30, b"\0")
            + b"2000" + b"v1 comment".ljust(28, b"\0") + bytes([0, track, genre]))

def unsync(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)

def write(name, data):
    open(name, "wb").write(data)

# ID3v2.2: three-letter frames with 3-byte sizes.
def v22(fid, body):
    return fid.encode() + struct.pack(">I", len(body))[1:] + body
frames = (v22("TP1", b"\0v22 Artist") + v22("TAL", b"\0v22 Album") + v22("TT2", b"\0v22 Title")
          + v22("TYE", b"\x001995") + v22("TCO", b"\0(8)") + v22("COM", b"\0eng\0v22 comment")
          + v22("TRK", b"\x002/5") + v22("TEN", b"\0enc") + v22("TCR", b"\0copy")
          + v22("TCM", b"\0comp") + v22("TOA", b"\0orig")
          + v22("WXX", b"\0\0http://v22.example/"))
body = frames + b"\0" * 64
write("handmade_v22.mp3", header(2, 0, len(body)) + body + audio)

# ID3v2.3 with whole-tag unsynchronisation: UTF-16LE "ÿ" is FF 00.
frames = (text("TIT2", "ÿes ÿ", enc=1) + text("TPE1", "\xffArtist\xff") + text("TALB", "Album"))
body = unsync(frames + b"\0" * 32)
write("handmade_v23_unsync.mp3", header(3, 0x80, len(body)) + body + audio)

# ID3v2.4 with an extended header (size 6 counting itself, one flag byte, no flags).
frames = text("TIT2", "Extended", 4) + text("TPE1", "Ext Artist", 4, enc=3)
body = syncsafe(6) + b"\x01\x00" + frames + b"\0" * 20
write("handmade_v24_exthdr.mp3", header(4, 0x40, len(body)) + body + audio)

# ID3v2.4 with footer at the end of the file, before an ID3v1 tag.
frames = text("TIT2", "Appended", 4) + text("TPE1", "Footer Artist", 4)
write("handmade_v24_footer_before_v1.mp3",
      audio + header(4, 0x10, len(frames)) + frames + header(4, 0x10, len(frames), b"3DI")
      + v1(b"v1 title", b"v1 artist", 3, 17))

# SEEK: the first tag points at a second one further on.
gap = audio[:64]
second = text("TIT2", "Second", 4) + text("TALB", "Second Album", 4)
first = text("TIT2", "First", 4) + text("TPE1", "First Artist", 4) \
    + frame("SEEK", struct.pack(">I", len(gap)), 4)
write("handmade_v24_seek.mp3", header(4, 0, len(first)) + first + gap
      + header(4, 0, len(second)) + second + audio)

# ID3v2.3 frame compressed with zlib (flag 0x80, 4-byte decompressed size first).
packed = zlib.compress(b"\0Compressed Album")
frames = (text("TPE1", "Plain Artist")
          + frame("TALB", struct.pack(">I", 17) + packed, 3, b"\x00\x80"))
write("handmade_v23_compressed.mp3", header(3, 0, len(frames)) + frames + audio)

# Version byte 5: not a tag this reader knows.
frames = text("TIT2", "Future", 4)
write("handmade_version5.mp3", header(5, 0, len(frames)) + frames + audio)

# ID3v2.4 with frame sizes stored plain (an old iTunes fault), values of 128+ bytes.
long_title = "T" * 150
long_album = "A" * 200
frames = (frame("TIT2", b"\0" + long_title.encode(), 4, plain=True)
          + frame("TALB", b"\0" + long_album.encode(), 4, plain=True)
          + frame("TPE1", b"\0Plain Size", 4, plain=True))
write("handmade_v24_plain_sizes.mp3", header(4, 0, len(frames) + 16) + frames + b"\0" * 16 + audio)

# ID3v2.4 frame-level unsynchronisation with a data length indicator.
raw = b"\x01" + "ÿÿ title".encode("utf-16-le").join([b"\xff\xfe", b"\0\0"])
data = unsync(raw)
frames = (frame("TIT2", syncsafe(len(raw)) + data, 4, b"\x00\x03")
          + text("TPE1", "DLI Artist", 4))
write("handmade_v24_frame_unsync.mp3", header(4, 0, len(frames)) + frames + audio)

# ID3v2.3 whose frames carry ID3v2.2 ids padded with a zero byte, as old
# iTunes versions wrote them.
frames = (text("TP1\0", "iTunes Artist") + text("TAL\0", "iTunes Album")
          + text("TT2\0", "iTunes Title") + text("TYE\0", "2004") + text("TCO\0", "(13)")
          + frame("COM\0", b"\0eng\0iTunes comment") + text("TRCK", "9"))
write("handmade_v23_itunes_v22_ids.mp3", header(3, 0, len(frames) + 32) + frames + b"\0" * 32 + audio)
PYEOF
echo "fixtures made"
