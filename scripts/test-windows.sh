#!/usr/bin/env bash
# Cross-builds Quarry for 32-bit and 64-bit Windows and runs the unit tests
# that need no Qt under Wine, each build with a Wine prefix of its own inside
# the build folder (build-win32/wine-prefix, build-win64/wine-prefix).
#   scripts/test-windows.sh [i686|x86_64|all]
#
# Wine now and then fails a test program from outside:
# - it fails to start a process (CreateProcessA returns FALSE) when a death
#   test starts its child. GoogleTest then ends the test program at once, and
#   what it says goes to the file it was catching the standard error in
#   ("gte….tmp" in the prefix's Temp folder), so the test fails with no
#   output. After a failed run such files are shown;
# - a test program loses its connection to the Wine server and says
#   "wine client error".
# When a failed run shows either, the failed tests run once more; any other
# failure, or one that repeats, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-all}
jobs=${QUARRY_JOBS:-$(nproc)}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$arch" in
  all) arches=(i686 x86_64) ;;
  *) arches=("$arch") ;;
esac

# The files GoogleTest caught the standard error in and never read back: a
# test program that ended in the middle of a death test leaves them.
caught_errors() {
  find "$1/drive_c/users" -maxdepth 3 -ipath '*/temp/gte*.tmp' -type f 2>/dev/null
}

for a in "${arches[@]}"; do
  dir=build-win64
  [ "$a" = i686 ] && dir=build-win32
  QUARRY_JOBS=$jobs scripts/build-windows.sh "$a"
  export WINEPREFIX="$PWD/$dir/wine-prefix"
  caught_errors "$WINEPREFIX" | xargs -r rm -f
  log="$dir/windows-tests.log"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"; then
    mapfile -t caught < <(caught_errors "$WINEPREFIX")
    wineFailed=no
    for f in "${caught[@]}"; do
      echo "--- what a test program said before it ended, from $f:"
      cat "$f"
      echo
      grep -q "CreateProcessA" "$f" && wineFailed=yes
      rm -f "$f"
    done
    grep -q "^wine client error" "$log" && wineFailed=yes
    if [ "$wineFailed" != yes ]; then
      wineserver -k 2>/dev/null || true
      exit 1
    fi
    echo "--- Wine failed a test program from outside (above); the failed tests run once more:"
    wineserver -k 2>/dev/null || true
    ctest --test-dir "$dir" --output-on-failure --rerun-failed
  fi
  wineserver -k 2>/dev/null || true
done
