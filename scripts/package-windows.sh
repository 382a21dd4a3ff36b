#!/usr/bin/env bash
# Makes one zip per Windows architecture from the cross-builds:
#   dist/quarry-windows-i686.zip and dist/quarry-windows-x86_64.zip, each with
#   quarry-cli.exe, quarry-plugin-call.exe (for --isolate), the platform DLL,
#   Quarry-Plugins\*.qzv, README.md, and for plug-in authors the headers, the
#   platform DLL's import library and the guide.
#   scripts/package-windows.sh [i686|x86_64|all]
# Builds what is missing first (scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-all}
case "$arch" in
  all) arches=(i686 x86_64) ;;
  i686|x86_64) arches=("$arch") ;;
  *) echo "usage: scripts/package-windows.sh [i686|x86_64|all]" >&2; exit 2 ;;
esac
mkdir -p dist
for a in "${arches[@]}"; do
  dir=build-win64
  [ "$a" = i686 ] && dir=build-win32
  [ -f "$dir/build.ninja" ] || scripts/build-windows.sh "$a" -DQUARRY_TESTS=OFF
  cmake --build "$dir" --target quarry-cli quarry-plugin-call quarry-platform \
    $(cd plugins && ls -d pack[0-9][0-9]) >/dev/null
  stage=$(mktemp -d)
  top="$stage/quarry-windows-$a"
  mkdir -p "$top/Quarry-Plugins" "$top/include/quarry" "$top/lib"
  cp "$dir/bin/quarry-cli.exe" "$dir/bin/quarry-plugin-call.exe" "$dir/bin/libquarry-platform.dll" "$top/"
  cp "$dir"/bin/Quarry-Plugins/pack*.qzv "$top/Quarry-Plugins/"
  cp README.md "$top/README.md"
  cp docs/plugin-authors.md "$top/plugin-authors.md"
  cp plugin-frame/include/quarry/plugin.h platform/include/quarry/platform.h "$top/include/quarry/"
  cp "$dir/platform/libquarry-platform.dll.a" "$top/lib/"   # to link a plug-in against the platform DLL
  out="$PWD/dist/quarry-windows-$a.zip"
  rm -f "$out"
  (cd "$stage" && zip -qr -9 "$out" "quarry-windows-$a")
  rm -rf "$stage"
  echo "$out: $(stat -c %s "$out") bytes"
done
