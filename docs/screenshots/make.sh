#!/bin/sh
# Renders the demo form (with a tagged MP3 fixture as its source) at scale 1
# and 2 on a 1280 x 800 screen, and the about box, offscreen, with the
# ortavo-gui of a build folder.
#   docs/screenshots/make.sh [BUILD_DIR]      (run from the repository root)
set -e
build=${1:-build}
config=$(mktemp)
trap 'rm -f "$config"' EXIT
cat > "$config" <<'JSON'
{"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
for scale in 1 2; do
  name=ortavo-gui.png
  [ "$scale" = 1 ] || name=ortavo-gui-scale$scale.png
  QT_QPA_PLATFORM=offscreen:configfile=$config QT_SCALE_FACTOR=$scale \
    "$build/bin/ortavo-gui" --screenshot "docs/screenshots/$name" tests/data/mp3/id3v2_and_id3v1.mp3
done
QT_QPA_PLATFORM=offscreen "$build/bin/ortavo-gui" --about-screenshot docs/screenshots/about.png
