#!/usr/bin/env bash
# The main job on the bundled sample: makes SAMPLE.PAK, unpacks it, edits a
# member the way a modder would (it grows by a few kilobytes), repacks it and
# unpacks the rebuilt archive again to show the new table.
#   scripts/run-sample.sh [BUILD_DIR]
# QUARRY_CLI names another quarry-cli (an installed one), QUARRY_SAMPLE_WORK
# another work folder; with QUARRY_SAMPLE_READY=1 the folder already holds
# SAMPLE.PAK (made by quarry-make-sample) and is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=${QUARRY_CLI:-$build/bin/quarry-cli}
work=${QUARRY_SAMPLE_WORK:-$build/sample}
if [ "${QUARRY_SAMPLE_READY:-}" != 1 ]; then
  rm -rf "$work"
  "$build/bin/quarry-make-sample" "$work" >/dev/null
fi

echo "== plug-ins"
"$cli" plugins
echo
echo "== unpack $work/SAMPLE.PAK"
"$cli" unpack --plugin pack06 --big "$work/SAMPLE.PAK"
cat "$work/SAMPLE.PAK-LBA.TXT"
(cd "$work" && find @SAMPLE.PAK -type f | sort)
echo
echo "== edit @SAMPLE.PAK/script/intro.txt (+4000 bytes), repack"
head -c 4000 /dev/zero | tr '\0' 'x' >> "$work/@SAMPLE.PAK/script/intro.txt"
"$cli" repack --plugin pack06 --big "$work/SAMPLE.PAK"
cat "$work/SAMPLE.PAK-relink-LBA.TXT"
echo
echo "== the rebuilt archive's own table (NEW-SAMPLE.PAK)"
"$cli" extract-lba --plugin pack06 --big "$work/NEW-SAMPLE.PAK"
cat "$work/NEW-SAMPLE.PAK-LBA.TXT"
ls -l "$work/SAMPLE.PAK" "$work/NEW-SAMPLE.PAK"
