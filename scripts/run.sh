#!/usr/bin/env bash
# Installs what building and running need, builds, and runs Tarnwick: the desktop program
# when a display is present, otherwise tarnwick-split on the sample list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTARNWICK_BUILD_TESTS=OFF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/src/app/Tarnwick ]; then
  # A copy in a build folder is a portable one: its data lives beside it.
  echo "Results go to $(pwd)/build/src/app/Result/ (settings: $(pwd)/build/src/app/Setting.ini)"
  exec build/src/app/Tarnwick "$@"
fi
build/src/cli/tarnwick-split -o Result examples/sample-list.txt
echo "Results are in $(pwd)/Result/"
