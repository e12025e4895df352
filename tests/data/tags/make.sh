#!/bin/sh
# Makes the fixtures for carrying tags whole from one file to another: MP3s
# with ID3v2.2 (by hand), v2.3 and v2.4 (by mutagen, with frames spliced in by
# hand where mutagen cannot set their flags), and WAVs with LIST/INFO (ffmpeg,
# by hand, some damaged) and id3 chunks (mutagen). Every run writes the same
# bytes: fixed seeds, sox in repeatable mode, ffmpeg bitexact. Run from
# anywhere; needs sox, lame, ffmpeg and Debian's python3 with mutagen.
# expected.md lists what each file holds; dump_tags.py prints it.
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -q -D -R -n -r 44100 -c 2 -b 16 "$tmp/base.wav" synth 0.2 sine 440
lame --quiet -b 32 "$tmp/base.wav" "$tmp/base.mp3"
# Real pictures rather than bytes that only look like one, so that a test may
# also decode what it carried.
picture() {
  $FF -f lavfi -i "$1" -frames:v 1 -fflags +bitexact -flags +bitexact "$2"
}
picture testsrc=size=64x64:rate=1 "$tmp/small.jpg"
picture testsrc=size=80x80:rate=1 "$tmp/front.jpg"
picture testsrc2=size=64x48:rate=1 "$tmp/back.png"
picture testsrc2=size=32x32:rate=1 "$tmp/small.png"

# ffmpeg maps these keys to its own choice of INFO ids; -map_metadata -1 keeps
# sox's file from adding any of its own.
info_by_ffmpeg() {
  $FF -i "$tmp/base.wav" -map_metadata -1 -c:a copy -fflags +bitexact -flags +bitexact \
    -metadata title="$2" -metadata artist="Björk Ω" -metadata album="INFO album" \
    -metadata date=2004 -metadata genre=Rock -metadata comment="INFO comment" \
    -metadata track=5 -metadata copyright="(C) 2004 Nobody" -metadata encoded_by="Someone" \
    "$1"
}
info_by_ffmpeg wav_info_ffmpeg.wav "INFO title"
info_by_ffmpeg wav_info_and_id3.wav "INFO title"
cp "$tmp/base.wav" wav_id3_mutagen.wav

"$PY" - "$tmp" <<'PYEOF'
import random, sys, zlib
import mutagen.id3 as id3
from mutagen.wave import WAVE

tmp = sys.argv[1]
def read(name):
    return open("%s/%s" % (tmp, name), "rb").read()
def write(name, data):
    open(name, "wb").write(data)
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def unsyncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]
def save(path, version, frames):
    tag = id3.ID3()
    for frame in frames:
        tag.add(frame)
    tag.save(path, v2_version=version, v1=0)

audio = read("base.mp3")
small_jpg, front_jpg = read("small.jpg"), read("front.jpg")
back_png, small_png = read("back.png"), read("small.png")
MB_ALBUM = "0b9d8a3e-1c44-4b7e-9a7f-2f0c6f1d5e01"
MB_TRACK = b"7f3e2d1c-0b9a-4877-8665-544332211000"

# --- ID3v2.2 by hand: three-letter ids, three-byte sizes ---------------------
def v22(fid, body):
    return fid.encode() + len(body).to_bytes(3, "big") + body
def t22(fid, s):
    return v22(fid, b"\0" + s.encode("latin-1"))
frames = b"".join([
    t22("TT2", "v2.2 Title"), t22("TP1", "v2.2 Artist"), t22("TAL", "v2.2 Album"),
    t22("TYE", "1998"), t22("TCO", "(17)"), v22("COM", b"\0eng\0v2.2 comment"),
    t22("TRK", "3/12"), t22("TPA", "1/2"),
    v22("TCM", b"\x01\xff\xfe" + "Antonín Dvořák".encode("utf-16-le")),
    v22("TXX", b"\0MusicBrainz Album Id\0" + MB_ALBUM.encode()),
    v22("ULT", b"\0eng\0" + b"First line\nSecond line"),
    v22("PIC", b"\0JPG\x03front\0" + small_jpg),
    v22("POP", b"rater@example.org\0\xc4" + (42).to_bytes(4, "big")),
    v22("UFI", b"http://musicbrainz.org\0" + MB_TRACK),
    t22("TLE", "12345"), t22("TEN", "Hand Encoder")])
body = frames + bytes(256)
write("v22_handmade.mp3", b"ID3\x02\x00\x00" + syncsafe(len(body)) + body + audio)

# --- ID3v2.3 by mutagen ------------------------------------------------------
write("v23_mutagen.mp3", audio)
save("v23_mutagen.mp3", 3, [
    id3.TIT2(encoding=1, text="東京の夜"), id3.TPE1(encoding=0, text="v2.3 Artist"),
    id3.TALB(encoding=0, text="v2.3 Album"), id3.TYER(encoding=0, text="2003"),
    id3.TDAT(encoding=0, text="0504"), id3.TRCK(encoding=0, text="3/12"),
    id3.TPOS(encoding=0, text="1/2"), id3.TPE2(encoding=0, text="Album Artist"),
    id3.TCOM(encoding=0, text="Composer"), id3.TBPM(encoding=0, text="128"),
    id3.TSRC(encoding=0, text="QZABC0300001"), id3.TCON(encoding=0, text="(17)Rock"),
    id3.COMM(encoding=0, lang="eng", desc="", text="v2.3 comment"),
    id3.COMM(encoding=0, lang="eng", desc="Note", text="described comment"),
    id3.USLT(encoding=0, lang="eng", desc="", text="La la la\nLa la"),
    id3.TXXX(encoding=0, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"),
    id3.TXXX(encoding=0, desc="MusicBrainz Album Id", text=MB_ALBUM),
    id3.UFID(owner="http://musicbrainz.org", data=MB_TRACK),
    id3.WXXX(encoding=0, desc="Homepage", url="http://example.org/band"),
    id3.WOAR(url="http://example.org/artist"),
    id3.POPM(email="rater@example.org", rating=196, count=7),
    id3.PRIV(owner="WM/MediaClassPrimaryID", data=bytes(range(16))),
    id3.PCNT(count=42),
    id3.APIC(encoding=0, mime="image/png", type=3, desc="front", data=small_png),
    id3.TLEN(encoding=0, text="200"), id3.TENC(encoding=0, text="Encoder v2.3"),
    id3.TSOP(encoding=0, text="Artist, v2.3"),
    id3.ETCO(format=2, events=[(3, 0), (4, 150)])])

# --- ID3v2.4 by mutagen, then frames whose flags mutagen cannot write ----------
write("v24_every_frame.mp3", audio)
save("v24_every_frame.mp3", 4, [
    id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="front", data=front_jpg),
    id3.APIC(encoding=3, mime="image/png", type=4, desc="back", data=back_png),
    id3.TIT2(encoding=3, text="Ünïcödé Ω 東京"),
    id3.TALB(encoding=2, text="Album in UTF-16BE Ж"),
    id3.TPE1(encoding=3, text=["Artist One", "Artist Two"]),
    id3.TPE2(encoding=3, text="Various"), id3.TCOM(encoding=3, text="Composer"),
    id3.TPOS(encoding=3, text="1/2"), id3.TRCK(encoding=3, text="3/12"),
    id3.TBPM(encoding=3, text="120"), id3.TSRC(encoding=3, text="QZABC0300002"),
    id3.TCON(encoding=3, text=["17", "Eurodance"]),
    id3.TDRC(encoding=3, text="2003-04-05T06:07:08"), id3.TDOR(encoding=3, text="1999-02-03"),
    id3.USLT(encoding=3, lang="eng", desc="", text="Line one\nLine two"),
    id3.COMM(encoding=3, lang="eng", desc="", text="English comment"),
    id3.COMM(encoding=3, lang="deu", desc="", text="Deutscher Kommentar"),
    id3.TXXX(encoding=3, desc="MusicBrainz Album Id", text=MB_ALBUM),
    id3.TXXX(encoding=3, desc="discard me", text="dropped when the file changes"),
    id3.UFID(owner="http://musicbrainz.org", data=MB_TRACK),
    id3.WXXX(encoding=3, desc="Homepage", url="http://example.org/band"),
    id3.POPM(email="rater@example.org", rating=255, count=1000),
    id3.PRIV(owner="example.org/private", data=b"\x00\x01\x02private\xff"),
    id3.TIPL(encoding=3, people=[["producer", "P. Roducer"], ["engineer", "E. Ngineer"]]),
    id3.TMCL(encoding=3, people=[["guitar", "G. Uitar"], ["drums", "D. Rums"]]),
    id3.TMOO(encoding=3, text="Calm"), id3.TPRO(encoding=3, text="2003 Label"),
    id3.TSST(encoding=3, text="Disc subtitle"), id3.TSOA(encoding=3, text="Album, The"),
    id3.TSOP(encoding=3, text="One, Artist"), id3.TSOT(encoding=3, text="Title, The"),
    id3.TLEN(encoding=3, text="200"), id3.TENC(encoding=3, text="Encoder v2.4"),
    id3.ETCO(format=2, events=[(3, 0), (4, 150)]),
    id3.RVA2(desc="track", channel=1, gain=-3.5, peak=0.9),
    # A CD table of contents: four-byte header, two tracks and the lead-out.
    id3.MCDI(data=bytes.fromhex("00 1a 01 02" "00 14 01 00 00000000"
                                "00 14 02 00 00004000" "00 14 aa 00 00008000")),
    id3.ENCR(owner="http://example.org/cipher", method=0x80, data=b"key 1")])

data = bytearray(open("v24_every_frame.mp3", "rb").read())
end, at = 10 + unsyncsafe(data[6:10]), 10
while at < end and data[at] != 0:
    size = unsyncsafe(data[at + 4:at + 8])
    if data[at:at + 4] == b"TXXX" and data[at + 11:at + 22] == b"discard me\0":
        data[at + 8] |= 0x20  # file alter preservation: discard
    at += 10 + size
# Compressed, with the data length indicator the compression requires.
plain = b"\x03compressed\0zipped text"
packed = syncsafe(len(plain)) + zlib.compress(plain, 9)
spliced = b"TXXX" + syncsafe(len(packed)) + b"\x00\x09" + packed
# Encrypted with the method ENCR registers; the body is only the method byte
# and noise, as nothing here holds the key.
noise = random.Random(20240405).randbytes(24)
spliced += b"TIT3" + syncsafe(1 + len(noise)) + b"\x00\x04" + b"\x80" + noise
data[at:at] = spliced
data[6:10] = syncsafe(end - 10 + len(spliced))
write("v24_every_frame.mp3", bytes(data))

# --- ID3v2.4 holding a picture of more than a megabyte -------------------------
jfif = bytes.fromhex("ffd8ffe000104a46494600010100000100010000")
big = jfif + random.Random(1100000).randbytes(1100000) + b"\xff\xd9"
write("v24_big_picture.mp3", audio)
save("v24_big_picture.mp3", 4, [
    id3.TIT2(encoding=3, text="Big picture"),
    id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=big)])

# --- WAV id3 chunks by mutagen ---------------------------------------------------
def id3_chunk(path, title):
    wave = WAVE(path)
    wave.add_tags()
    for frame in [
            id3.TIT2(encoding=3, text=title), id3.TPE1(encoding=3, text="Björk Ω"),
            id3.TALB(encoding=3, text="ID3 album"), id3.TDRC(encoding=3, text="2005"),
            id3.APIC(encoding=3, mime="image/png", type=3, desc="front", data=small_png),
            id3.COMM(encoding=3, lang="eng", desc="", text="ID3 comment"),
            id3.TXXX(encoding=3, desc="ID3 only", text="not in INFO")]:
        wave.tags.add(frame)
    wave.save()
id3_chunk("wav_id3_mutagen.wav", "ID3 title")
id3_chunk("wav_info_and_id3.wav", "ID3 title")

# --- WAVs with LIST/INFO built by hand -----------------------------------------
base = read("base.wav")
fmt = data = None
at = 12
while at + 8 <= len(base):
    cid, size = base[at:at + 4], int.from_bytes(base[at + 4:at + 8], "little")
    if cid == b"fmt ":
        fmt = base[at:at + 8 + size]
    elif cid == b"data":
        data = base[at:at + 8 + size]
    at += 8 + size + (size & 1)
def chunk(cid, body, pad=True):
    out = cid + len(body).to_bytes(4, "little") + body
    return out + b"\0" if pad and len(body) & 1 else out
def info(*pairs):
    return chunk(b"LIST", b"INFO" + b"".join(chunk(k, v) for k, v in pairs))
def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + len(body).to_bytes(4, "little") + body

# Some editors write more ids than ffmpeg does, and before the audio.
write("wav_info_before_data.wav", riff(fmt, info(
    (b"INAM", b"Before data title\0"), (b"IART", b"Before Artist\0"),
    (b"IPRD", b"Before Album\0"), (b"ICRD", b"2006-07-08\0"), (b"IGNR", b"Jazz\0"),
    (b"ICMT", b"Written before the audio\0"), (b"IENG", b"An Engineer\0"),
    (b"ISBJ", b"A subject\0"), (b"ISFT", b"Some Editor 1.0\0")), data))
write("wav_info_after_data.wav", riff(fmt, data, info(
    (b"INAM", b"After data title\0"), (b"IART", b"After Artist\0"),
    (b"ICMT", b"Written after the audio\0"))))
# Latin-1 bytes, none of them valid UTF-8.
write("wav_info_latin1.wav", riff(fmt, info(
    (b"INAM", b"Caf\xe9\0"), (b"IART", b"Zo\xeb M\xfcller\0"),
    (b"ICMT", b"\xa9 1999 Se\xf1or\0")), data))

# After the audio: an unterminated text, an odd size with no pad byte after
# it, a size past the end of the LIST, then an id3 chunk whose size runs past
# the end of the file although the tag inside is whole.
body = (b"INFO" + chunk(b"INAM", b"Damaged title\0") + chunk(b"IPRD", b"Unterminated")
        + chunk(b"IART", b"Odd artist\0", pad=False)
        + b"ICMT" + (200).to_bytes(4, "little") + b"cut short\0")
text = b"\x03id3 past the end"
frames = b"TIT2" + syncsafe(len(text)) + b"\0\0" + text
tag = b"ID3\x04\x00\x00" + syncsafe(len(frames)) + frames
write("wav_damaged_chunks.wav", riff(fmt, data, chunk(b"LIST", body),
                                     b"id3 " + (len(tag) + 4096).to_bytes(4, "little") + tag))
PYEOF
