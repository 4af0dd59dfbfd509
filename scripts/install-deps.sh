#!/usr/bin/env bash
# Installs what building, running and testing Tarnwick needs on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build googletest libgtest-dev
  qt6-base-dev libgl-dev
  xvfb xauth imagemagick desktop-file-utils
  locales clang libclang-rt-14-dev
  mawk python3 time ccache
  nlohmann-json3-dev libhwy-dev libxxhash-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
fi
