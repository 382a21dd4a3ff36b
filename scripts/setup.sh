#!/usr/bin/env bash
# Installs what building and testing Quarry needs on Debian 12, and only what
# is missing. Run as root, or as a user who may use sudo.
set -euo pipefail

packages=(build-essential cmake ninja-build libgtest-dev genisoimage libarchive-tools p7zip-full
          qt6-base-dev libgl-dev xvfb xauth fonts-wine clang libclang-rt-14-dev
          # the Windows build: mingw-w64 compilers, GoogleTest's sources, Wine
          # for both architectures, zip for the packages
          g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
          wine wine64 wine32:i386 zip)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # wine32 comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
