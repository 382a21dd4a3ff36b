#!/usr/bin/env bash
# Makes the Debian package dist/quarry_VERSION_ARCH.deb: the programs, the
# platform library and the plug-ins under /usr, with the menu entry, icons,
# AppStream data, manual page and bash completion. Its dependencies are
# computed by dpkg-shlibdeps (dpkg-dev) from the libraries the files link.
#   scripts/package-deb.sh [BUILD_DIR]     (default: build-deb)
# The package lands in dist/; scripts/test-install.sh installs it into a clean
# Debian 12 root and runs the sample job there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "package-deb: dpkg-shlibdeps is missing; scripts/setup.sh --test installs it (dpkg-dev)" >&2
  exit 1
fi
# A new build folder is made for /usr (lib/<multiarch>/quarry); a build folder
# that exists already (CI: build) is packaged as it is configured, under /usr:
# the programs find the library and the plug-ins relative to themselves.
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUARRY_TESTS=OFF >/dev/null
fi
cmake --build "$dir"
rm -rf "$dir/cpack"
cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$dir/cpack" >/dev/null
mkdir -p dist
deb=$(ls "$dir"/cpack/*.deb)
cp "$deb" dist/
out=dist/$(basename "$deb")
echo "$out: $(stat -c %s "$out") bytes"
dpkg-deb --field "$out" Installed-Size Depends | sed 's/^/  /'
