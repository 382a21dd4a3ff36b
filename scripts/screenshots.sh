#!/usr/bin/env bash
# Renders the screenshots of the desktop program under Xvfb.
#   scripts/screenshots.sh [OUTPUT_DIR [SHOT...]]     (default: docs/screenshots, every shot)
#   build/bin/quarry-shots --list                      lists the shots
# Shots are added in tools/shots/*.cpp (see tools/shots/shots.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
shift || true
build=${QUARRY_BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quarry-shots >/dev/null
mkdir -p "$out"
# A fixed screen and 96 dpi, so that dialog units come out as in the program.
QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 QT_SCALE_FACTOR=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/quarry-shots" "$out" "$@"
