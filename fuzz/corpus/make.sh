#!/usr/bin/env bash
# Remakes the seed corpora, one folder per fuzz target, from small fixtures
# under tests/data (made by sox, lame, ffmpeg, mutagen and by hand). Seeds
# start each target past its parser's first checks: a chunk walk with a
# format record, frames with a "Xing" header, tags with frame flags.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="$here/../../tests/data"
seed() { mkdir -p "$here/$1"; cp "$data/$2" "$here/$1/$(basename "$2")"; }

for f in wav/pcm8_mono.wav wav/ms_adpcm.wav wav/ima_adpcm.wav wav/extensible_3ch.wav \
         wav/fmt_after_data.wav wav/odd_chunk_padded.wav wav/list_before_data.wav \
         wav/streamed_sizes.wav wav/alaw.wav wav/gsm610_part_block.wav wav/rf64.wav; do
  seed StreamWAV "$f"
done
# The tag fixtures, their audio cut to 400 bytes so that the tag chunks
# before or behind it lie within the targets' 16 KiB; every other chunk, the
# damaged ones included, as it stands.
/usr/bin/python3 - "$data/tags" "$here/StreamWAV" <<'PY'
import pathlib, sys
src, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for path in sorted(src.glob("wav_*.wav")):
    raw = path.read_bytes()
    body, at = b"WAVE", 12
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], int.from_bytes(raw[at + 4:at + 8], "little")
        data = raw[at + 8:at + 8 + size + (size & 1)]
        at += 8 + size + (size & 1)
        if cid == b"data":
            size, data = 400, data[:400]
        body += cid + size.to_bytes(4, "little") + data
    (out / path.name).write_bytes(b"RIFF" + len(body).to_bytes(4, "little") + body)
PY
for f in mp3/cbr_32k_32khz.mp3 mp3/mpeg25_8khz.mp3 mp3/lame_vbr_xing.mp3 mp3/false_sync_in_junk.mp3; do
  seed StreamMP3 "$f"
done
# Damage to pass over, and a change of rate half way.
cp "$data/mp3/damaged/random_stretch.mp3" "$here/StreamMP3/damaged_random_stretch.mp3"
cp "$data/mp3/damaged/rate_change.mp3" "$here/StreamMP3/damaged_rate_change.mp3"
# Frame-sync decisions: a download cut after its first frame, free format
# whose channel mode changes, stray bytes then junk, a splice (the start of
# each, within the targets' 16 KiB); and a free-format header repeated every
# eight bytes before real frames.
cp "$data/mp3/sync/cut_after_one_frame.mp3" "$here/StreamMP3/sync_cut_after_one_frame.mp3"
head -c 6000 "$data/mp3/sync/free_format_layer2_modes.mp3" > "$here/StreamMP3/sync_free_format_layer2_modes.mp3"
tail -c 6000 "$data/mp3/sync/gap_then_junk.mp3" > "$here/StreamMP3/sync_gap_then_junk.mp3"
head -c 6000 "$data/mp3/sync/splice_overlap.mp3" > "$here/StreamMP3/sync_splice_overlap.mp3"
{ printf '\377\373\000\000\021\042\063\104%.0s' $(seq 256); cat "$data/mp3/cbr_32k_32khz.mp3"; } \
  > "$here/StreamMP3/tiny_free_format_frames.mp3"
# The byte parsers start from the same MP3 data, damage included.
mkdir -p "$here/MpegFrames"
cp "$here"/StreamMP3/* "$here/MpegFrames/"
for f in id3/handmade_v22.mp3 id3/handmade_v23_unsync.mp3 id3/handmade_v24_frame_unsync.mp3 \
         id3/handmade_v24_exthdr.mp3 id3/handmade_v24_seek.mp3 id3/eyed3_v23_utf16.mp3 \
         id3/handmade_v23_compressed.mp3 id3/handmade_v24_plain_sizes.mp3 \
         id3/handmade_v24_footer_before_v1.mp3; do
  seed ID3Read "$f"
done
# Every kind of frame the carrier converts, renames, re-encodes or drops.
for f in tags/v22_handmade.mp3 tags/v23_mutagen.mp3 tags/v24_every_frame.mp3; do
  seed ID3Read "$f"
done
# Frames behind a group id and a data length indicator, in both versions that
# have them, so that the frame flags are reached from the first run.
/usr/bin/python3 - "$here/ID3Read" <<'PY'
import struct, sys
def syncsafe(n): return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def tag(version, frames): return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(frames)) + frames
text = b"\x00Grouped"
# ID3v2.4: group id 7, then the data length, then the text (flags 0x41).
v24 = b"TIT2" + syncsafe(5 + len(text)) + b"\x00\x41" + b"\x07" + syncsafe(len(text)) + text
# ID3v2.3: group id 7, then the text (flag 0x20).
v23 = b"TPE1" + struct.pack(">I", 1 + len(text)) + b"\x00\x20" + b"\x07" + text
audio = b"\xff\xfb\x90\x64" + bytes(60)
open(sys.argv[1] + "/frame_flags_v24.mp3", "wb").write(tag(4, v24) + audio)
open(sys.argv[1] + "/frame_flags_v23.mp3", "wb").write(tag(3, v23) + audio)
PY

# ID3Write: two bytes choosing the fields, then the file to tag.
mkdir -p "$here/ID3Write"
printf '\xff\x0f' | cat - "$data/id3/handmade_v24_exthdr.mp3" > "$here/ID3Write/v24_all_fields"
printf '\x05\x80' | cat - "$data/id3/lame_tags.mp3" > "$here/ID3Write/v23_long_comment"

# AudioConverter: record length, the "fmt " record, destination choice,
# size selectors, then the first bytes of the file's data.
mkdir -p "$here/AudioConverter"
/usr/bin/python3 - "$data" "$here/AudioConverter" <<'PY'
import struct, sys, pathlib
data, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for name, choice in [("ms_adpcm.wav", 0), ("ima_adpcm.wav", 4), ("alaw.wav", 1),
                     ("float32_mono.wav", 2), ("extensible_3ch.wav", 16), ("gsm610.wav", 4)]:
    raw = (data / "wav" / name).read_bytes()
    at, fmt, audio = 12, None, None
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if cid == b"fmt ": fmt = body
        if cid == b"data": audio = body[:1024]
        at += 8 + size + (size & 1)
    (out / name.replace(".wav", "")).write_bytes(bytes([len(fmt)]) + fmt + bytes([choice, 0x23]) + audio)
# MPEG audio behind an MPEGLAYER3WAVEFORMAT (44.1 kHz stereo): eight-byte
# free-format "frames", then a frame cut after its first one.
mp3 = struct.pack("<HHIIHHHHIHHH", 0x55, 2, 44100, 16384, 1, 0, 12, 1, 2, 522, 1, 1393)
tiny = b"\xff\xfb\x00\x00\x11\x22\x33\x44" * 128
cut = (data / "mp3" / "sync" / "cut_after_one_frame.mp3").read_bytes()
(out / "mpeg_tiny_free_format").write_bytes(bytes([len(mp3)]) + mp3 + bytes([0, 0x23]) + tiny + cut[403:])
(out / "mpeg_cut_after_one_frame").write_bytes(bytes([len(mp3)]) + mp3 + bytes([0, 0x23]) + cut[403:])
PY
