#!/usr/bin/env bash
# Installs what building and testing Quarry needs on Debian 12, and only what
# is missing. Run as root, or as a user who may use sudo.
set -euo pipefail

packages=(build-essential cmake ninja-build libgtest-dev genisoimage libarchive-tools p7zip-full
          qt6-base-dev libgl-dev xvfb xauth fonts-wine clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
