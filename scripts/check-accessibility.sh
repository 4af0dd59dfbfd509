#!/usr/bin/env bash
# Checks the desktop program as a screen reader sees it: starts it on a virtual screen (Xvfb)
# with a session bus of its own (dbus-run-session, which starts at-spi-bus-launcher for the
# accessibility bus) and Qt's accessibility always on, then lets scripts/atspi-check.py print
# the window's accessible tree and run a small split through the bus. Nothing of the user's
# is touched: the program's home is a fresh folder. Exits 77 (skipped) with the reason when a
# tool is missing (packages xvfb xauth dbus at-spi2-core python3-pyatspi).
# usage: check-accessibility.sh PATH/TO/Tarnwick
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The part inside the virtual screen and the session bus: the program, then the checker.
if [ "${1:-}" = --inside ]; then
    program=$2 list=$3 status=0
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" &
    pid=$!
    /usr/bin/python3 "$here/atspi-check.py" --pid "$pid" --list "$list" --timeout 60 || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit "$status"
fi

[ $# -eq 1 ] || { echo "usage: $0 PATH/TO/Tarnwick" >&2; exit 2; }
skip() { echo "skipped: $*"; exit 77; }

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (xvfb)"
command -v xauth >/dev/null || skip "xauth is missing"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is missing (dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi-bus-launcher is missing (at-spi2-core)"
# The system's Python: that is where python3-pyatspi installs.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is missing (python3-pyatspi)"

program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'ann@alpha.example\r\nbob@beta.example\r\n' >"$work/list.txt"

env -u QT_QPA_PLATFORMTHEME -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_RUNTIME_DIR="$work" \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- bash "$here/check-accessibility.sh" --inside "$program" "$work/list.txt"
