#!/usr/bin/env bash
# Cross-builds Quarry for 32-bit and 64-bit Windows and runs the unit tests
# that need no Qt under Wine, each build with a Wine prefix of its own inside
# the build folder (build-win32/wine-prefix, build-win64/wine-prefix).
#   scripts/test-windows.sh [i686|x86_64|all]
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-all}
jobs=${QUARRY_JOBS:-$(nproc)}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$arch" in
  all) arches=(i686 x86_64) ;;
  *) arches=("$arch") ;;
esac
for a in "${arches[@]}"; do
  dir=build-win64
  [ "$a" = i686 ] && dir=build-win32
  QUARRY_JOBS=$jobs scripts/build-windows.sh "$a"
  WINEPREFIX="$PWD/$dir/wine-prefix" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  WINEPREFIX="$PWD/$dir/wine-prefix" wineserver -k 2>/dev/null || true
done
