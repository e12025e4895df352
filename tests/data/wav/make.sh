#!/bin/sh
# Makes the WAV fixtures with sox and ffmpeg: short 1 kHz sines, a few KB each.
# The hand-edited ones start from a sox file and move or insert whole chunks.
set -eu
cd "$(dirname "$0")"
PY=/usr/bin/python3
FF="ffmpeg -hide_banner -loglevel error -y"
SINE_8K="sine=frequency=1000:sample_rate=8000:duration=0.1"

sox -n -r 22050 -c 2 -b 16 pcm16_stereo.wav synth 0.1 sine 1000
sox -n -r 8000 -c 1 -b 8 -e unsigned pcm8_mono.wav synth 0.25 sine 1000
# ffmpeg writes 24-bit as WAVE_FORMAT_EXTENSIBLE; bitexact drops its LIST chunk.
$FF -f lavfi -i "sine=frequency=1000:sample_rate=16000:duration=0.1" -c:a pcm_s24le -fflags +bitexact pcm24_mono.wav
sox -n -r 8000 -c 1 -b 32 -e floating-point float32_mono.wav synth 0.1 sine 1000
# More than two channels make sox write a 40-byte WAVE_FORMAT_EXTENSIBLE record.
sox -n -r 8000 -c 3 -b 16 extensible_3ch.wav synth 0.1 sine 1000
# ffmpeg puts a LIST/INFO chunk naming itself between "fmt " and "data".
$FF -f lavfi -i "sine=frequency=1000:sample_rate=11025:duration=0.1" -c:a pcm_s16le list_before_data.wav
# Written to a pipe, ffmpeg cannot go back to fill in the sizes: RIFF and
# "data" keep 0xFFFFFFFF.
$FF -f lavfi -i "$SINE_8K" -c:a pcm_s16le -f wav - | cat > streamed_sizes.wav

sox -n -r 8000 -c 1 -b 8 -e a-law alaw.wav synth 0.25 sine 1000
sox -n -r 8000 -c 1 -b 8 -e u-law ulaw.wav synth 0.25 sine 1000
sox -n -r 8000 -c 1 -e ima-adpcm ima_adpcm.wav synth 0.25 sine 1000
sox -n -r 8000 -c 1 -e ms-adpcm ms_adpcm.wav synth 0.25 sine 1000

# GSM 6.10 in sox's layout: 65-byte blocks of two frames (WAV49), a "fact"
# chunk, and one pad byte counted inside the "data" chunk. One second at 8 kHz
# is 25 whole blocks; 1.01 s ends in a block that sox fills with silence.
sox -n -r 8000 -c 1 -e gsm-full-rate gsm610.wav synth 1 sine 1000
sox -n -r 8000 -c 1 -e gsm-full-rate gsm610_part_block.wav synth 1.01 sine 440
# RF64 (EBU Tech 3306) as ffmpeg writes it on request, beside the same audio
# as plain RIFF: "RF64" with size 0xFFFFFFFF, a "ds64" chunk with the real
# sizes, and a "data" chunk whose size field is 0xFFFFFFFF.
SINE_1S="sine=frequency=1000:sample_rate=8000:duration=1"
$FF -f lavfi -i "$SINE_1S" -c:a pcm_s16le -fflags +bitexact rf64_original.wav
$FF -f lavfi -i "$SINE_1S" -c:a pcm_s16le -fflags +bitexact -rf64 always rf64.wav

# Hand edits of real files: "fmt " moved behind "data"; an odd-sized chunk
# with its pad byte inserted before an odd-sized "data" chunk (sox pads it).
sox -n -r 8000 -c 1 -b 16 tmp_fmt.wav synth 0.1 sine 1000
sox -n -r 8000 -c 1 -b 8 -e unsigned tmp_odd.wav synth 0.099875 sine 1000
$PY - <<'PYEOF'
import struct

def chunks(path):
    b = open(path, 'rb').read()
    assert b[:4] == b'RIFF' and b[8:12] == b'WAVE'
    out, at = [], 12
    while at + 8 <= len(b):
        cid, size = b[at:at+4], struct.unpack('<I', b[at+4:at+8])[0]
        out.append((cid, b[at+8:at+8+size]))
        at += 8 + size + (size & 1)
    return out

def write(path, cs):
    body = b'WAVE'
    for cid, data in cs:
        body += cid + struct.pack('<I', len(data)) + data + (b'\0' if len(data) & 1 else b'')
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)

cs = chunks('tmp_fmt.wav')
write('fmt_after_data.wav', [c for c in cs if c[0] != b'fmt '] + [c for c in cs if c[0] == b'fmt '])
cs = chunks('tmp_odd.wav')
assert len([c for c in cs if c[0] == b'data'][0][1]) % 2 == 1
i = [c[0] for c in cs].index(b'data')
write('odd_chunk_padded.wav', cs[:i] + [(b'note', b'odd!!')] + cs[i:])

# BW64 (ITU-R BS.2088) is RF64 under another name.
b = open('rf64.wav', 'rb').read()
assert b[:4] == b'RF64'
open('bw64.wav', 'wb').write(b'BW64' + b[4:])
# A RIFF size 1000 bytes short of the "data" chunk it encloses; the "data"
# chunk's own size is right.
b = bytearray(open('rf64_original.wav', 'rb').read())
struct.pack_into('<I', b, 4, struct.unpack_from('<I', b, 4)[0] - 1000)
open('riff_size_short.wav', 'wb').write(b)
PYEOF
rm -f tmp_fmt.wav tmp_odd.wav

# Not WAV files at all, though named so.
$FF -f lavfi -i "$SINE_8K" -c:a libmp3lame -fflags +bitexact -f mp3 mp3_named.wav
printf 'This is a text file, not a RIFF WAVE file.\n' > text_named.wav
# Cut in the middle of its "data" chunk: the header claims more than is left.
head -c 4000 pcm16_stereo.wav > truncated.wav
