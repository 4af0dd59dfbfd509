#!/usr/bin/env bash
# Installs what is missing on Debian 12: what building and running Tarnwick needs; with
# --test also what its tests (packaging checks among them), sanitizer runs and fuzz targets
# need (an accessibility bus and its Python client for the screen-reader check, GTK's Qt
# platform theme for the file-dialog check among them);
# with --bench also what the benchmarks need (a window manager and a key sender for
# bench/gui/real-window.sh, the icon renderer for res/make-icon.sh).
# usage: install-deps.sh [--test] [--bench]
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache
  qt6-base-dev libgl-dev qt6-translations-l10n
  nlohmann-json3-dev libhwy-dev libxxhash-dev libboost1.81-dev libicu-dev libidn2-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libpsl-dev publicsuffix
)
test_packages=(
  googletest libgtest-dev
  xvfb xauth imagemagick desktop-file-utils xdg-utils
  locales clang libclang-rt-14-dev
  mawk python3 time gzip bzip2 xz-utils zstd
  lintian appstream groff-base file zsh fish
  dbus at-spi2-core python3-pyatspi qt6-gtk-platformtheme
)
for arg in "$@"; do
  case "$arg" in
    --test) packages+=("${test_packages[@]}") ;;
    --bench) packages+=("${test_packages[@]}" openbox xdotool x11-utils librsvg2-bin) ;;
    *) echo "usage: $0 [--test] [--bench]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
fi
