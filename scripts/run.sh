#!/usr/bin/env bash
# Installs what building and running need, builds, and runs Tarnwick: the desktop program
# when a display is present, otherwise tarnwick-split on the sample list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTARNWICK_BUILD_TESTS=OFF
app=build/src/app/Tarnwick
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$app" ]; then
  # A copy in a folder its user may write to keeps its data there (a portable copy).
  data=$(cd "$(dirname "$app")" && pwd)
  [ -w "$data" ] || data=$HOME/Tarnwick
  echo "Results go to $data/Result/, settings to $data/Setting.ini"
  exec "$app" "$@"
fi
build/src/cli/tarnwick-split -o Result examples/sample-list.txt
echo "Results are in $(pwd)/Result/"
