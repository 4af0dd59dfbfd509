#!/usr/bin/env bash
# Installs what is missing on Debian 12: what building and running Tarnwick needs, and with
# --test also what its tests (packaging checks among them), sanitizer runs, fuzz targets and
# benchmarks need.
# usage: install-deps.sh [--test]
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache
  qt6-base-dev libgl-dev
  nlohmann-json3-dev
)
if [ "${1:-}" = --test ]; then
  packages+=(
    googletest libgtest-dev
    xvfb xauth imagemagick desktop-file-utils
    locales clang libclang-rt-14-dev
    mawk python3 time
    lintian appstream groff-base file zsh fish
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
fi
