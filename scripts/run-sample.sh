#!/usr/bin/env bash
# The main job on the bundled sample: makes SAMPLE.PAK and lists its members
# with the PAK plug-in's Extract LBA.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work="$build/sample"
rm -rf "$work"
"$build/bin/quarry-make-sample" "$work" >/dev/null
"$build/bin/quarry-extract-lba" "$build/bin/Quarry-Plugins/pack06.qzv" "$work/SAMPLE.PAK"
echo "--- $work/SAMPLE.PAK-LBA.TXT"
cat "$work/SAMPLE.PAK-LBA.TXT"
