#!/bin/sh
# Makes the conversion fixtures with sox and lame: short 1 kHz sines.
set -eu
cd "$(dirname "$0")"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Stereo ADPCM interleaves its channels differently from mono.
sox -n -r 8000 -c 2 -e ima-adpcm ima_adpcm_stereo.wav synth 0.2 sine 1000 sine 500
sox -n -r 8000 -c 2 -e ms-adpcm ms_adpcm_stereo.wav synth 0.2 sine 1000 sine 500
# The wide formats that no other fixture covers.
sox -n -r 8000 -c 1 -b 32 -e signed-integer pcm32_mono.wav synth 0.1 sine 1000
sox -n -r 8000 -c 1 -b 64 -e floating-point float64_mono.wav synth 0.1 sine 1000

# (Below 128 kbit/s lame would resample 44.1 kHz stereo to 24 kHz; at 32 kbit/s
# a 22.05 kHz frame is too small for the header.)
# lame writes its LAME/Xing header unless told not to (-t): with it a
# decoder can trim the encoder delay and padding to the exact input length.
sox -n -r 44100 -c 2 -b 16 "$TMP/stereo.wav" synth 0.5 sine 1000 sine 1500 vol 0.5
lame --quiet -b 128 "$TMP/stereo.wav" lame_header_stereo.mp3
lame --quiet -t -b 128 "$TMP/stereo.wav" lame_no_header_stereo.mp3
sox -n -r 22050 -c 1 -b 16 "$TMP/mono.wav" synth 0.5 sine 1000 vol 0.5
lame --quiet -b 64 "$TMP/mono.wav" lame_header_mono_22k.mp3
# MPEG Layer II, in a bare stream.
ffmpeg -hide_banner -loglevel error -y -i "$TMP/stereo.wav" -c:a mp2 -b:a 128k \
  -fflags +bitexact -f mp2 layer2_stereo.mp2
