#!/usr/bin/env bash
# Times a split through the desktop program's real window against tarnwick-split on the same
# list: an X server (Xvfb) with a window manager (openbox), the dialog on Qt's xcb platform,
# the split started with Alt+S sent through the server, so every repaint of the status bar
# costs what it costs on a desktop. Also prints the CPU time the X server used.
# usage: BUILD_DIR=build bench/gui/real-window.sh LIST [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
list=$1
runs=${2:-3}
bash "$root/scripts/install-deps.sh" --bench
# The benchmark programs are built only with the option on.
cmake -S "$root" -B "$build" -DTARNWICK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_dialog_split >/dev/null

display=":$((200 + RANDOM % 300))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

ticks=$(getconf CLK_TCK)
server_cpu() { awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$xvfb/stat"; }
before=$(server_cpu)
QT_QPA_PLATFORM=xcb TARNWICK_BENCH_XDOTOOL=1 "$build/bench/gui/bench_dialog_split" "$list" "$runs"
after=$(server_cpu)
echo "X server CPU over all runs: $(awk -v a="$after" -v b="$before" 'BEGIN {printf "%.2f", a - b}') s"
