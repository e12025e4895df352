#!/bin/sh
# Renders the demo form (with a tagged MP3 fixture as its source) and the
# about box, offscreen, with the ortavo-gui of a build folder.
#   docs/screenshots/make.sh [BUILD_DIR]      (run from the repository root)
set -e
build=${1:-build}
QT_QPA_PLATFORM=offscreen "$build/bin/ortavo-gui" --screenshot docs/screenshots/ortavo-gui.png \
  tests/data/mp3/id3v2_and_id3v1.mp3
QT_QPA_PLATFORM=offscreen "$build/bin/ortavo-gui" --about-screenshot docs/screenshots/about.png
