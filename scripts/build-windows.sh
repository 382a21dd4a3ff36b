#!/usr/bin/env bash
# Cross-builds quarry-cli, the platform DLL and every plug-in for Windows with
# Debian's mingw-w64 compilers, for 32-bit (i686) and 64-bit (x86_64) Windows.
#   scripts/build-windows.sh [i686|x86_64|all] [extra cmake options...]
# Folders: build-win32 (i686) and build-win64 (x86_64); the programs land in
# bin/, the plug-ins in bin/Quarry-Plugins. The unit tests that need no Qt are
# built too (-DQUARRY_TESTS=OFF leaves them out); scripts/test-windows.sh runs
# them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-all}
shift || true
case "$arch" in
  all) arches=(i686 x86_64) ;;
  i686|x86_64) arches=("$arch") ;;
  *) echo "usage: scripts/build-windows.sh [i686|x86_64|all] [cmake options...]" >&2; exit 2 ;;
esac
for a in "${arches[@]}"; do
  dir=build-win64
  [ "$a" = i686 ] && dir=build-win32
  # -O2 rather than -O3: GCC 12's -O3 warns falsely (-Wrestrict) inside
  # std::string. -s: no symbols in the shipped files.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$a.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-s \
    -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s \
    -DQUARRY_DESKTOP=OFF "$@" >/dev/null
  cmake --build "$dir" -j "${QUARRY_JOBS:-$(nproc)}"
done
