#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a Linux desktop and a shell
# find there: tarnwick-split (runnable), and with the desktop program its executable,
# its icon and a desktop entry that validates.
# usage: install-test.sh BUILD_DIR SOURCE_DIR WITH_GUI(0|1)
set -euo pipefail
build=$1
source=$2
gui=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

desktop-file-validate "$source/res/tarnwick.desktop" || fail "res/tarnwick.desktop does not validate"

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

[ -x "$prefix/bin/tarnwick-split" ] || fail "bin/tarnwick-split missing"
"$prefix/bin/tarnwick-split" --version | grep -q '^tarnwick-split ' || fail "tarnwick-split --version"
printf 'ann@alpha.example\r\n' > "$prefix/list.txt"
out=$("$prefix/bin/tarnwick-split" -q -o "$prefix/out" "$prefix/list.txt")
[ "$out" = "1/1 done" ] || fail "installed tarnwick-split printed: $out"
[ "$(cat "$prefix/out/alpha.example.txt")" = $'ann@alpha.example\r' ] || fail "record not written"

entry="$prefix/share/applications/tarnwick.desktop"
if [ "$gui" = 1 ]; then
    [ -x "$prefix/bin/Tarnwick" ] || fail "bin/Tarnwick missing"
    # The lower-case command is the same program and keeps its name.
    [ "$(readlink "$prefix/bin/tarnwick")" = Tarnwick ] || fail "bin/tarnwick is no link to Tarnwick"
    "$prefix/bin/tarnwick" --version | grep -q '^Tarnwick ' || fail "tarnwick --version"
    [ "$(readlink "$prefix/share/man/man1/tarnwick.1.gz")" = Tarnwick.1.gz ] || fail "no man page for tarnwick"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/tarnwick.svg" ] || fail "scalable icon missing"
    for size in 16 24 32 48 64 128 256; do
        icon="$prefix/share/icons/hicolor/${size}x${size}/apps/tarnwick.png"
        [ -f "$icon" ] || fail "icon ${size}x${size} missing"
        [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $size has another size"
    done
    [ -f "$prefix/share/tarnwick/installed-copy" ] || fail "installed-copy marker missing"
    # Run by whoever runs the tests (root too), the installed copy keeps its data in the
    # home folder, made when something is first written there: started (by its lower-case
    # name), it adds nothing to its install tree and nothing to the home folder.
    home=$(mktemp -d)
    before=$(cd "$prefix" && find . | sort)
    HOME="$home" QT_QPA_PLATFORM=offscreen "$prefix/bin/tarnwick" "$prefix/list.txt" &
    pid=$!
    up=0
    for _ in $(seq 600); do
        grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null && { up=1; break; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    after=$(cd "$prefix" && find . | sort)
    made=$(ls -A "$home")
    rm -rf "$home"
    [ "$up" = 1 ] || fail "installed tarnwick did not come up"
    [ -z "$made" ] || fail "installed copy wrote into the home folder at start: $made"
    [ "$before" = "$after" ] || fail "installed copy wrote into its prefix: $(diff <(echo "$before") <(echo "$after"))"
    [ -f "$entry" ] || fail "desktop entry missing"
    desktop-file-validate "$entry" || fail "installed desktop entry does not validate"
    grep -qx 'Exec=Tarnwick %f' "$entry" || fail "desktop entry does not start Tarnwick with a file"
    # Claiming text types would make it the default for them where nothing else is preferred.
    if grep -q '^MimeType=' "$entry"; then fail "desktop entry claims file types"; fi
    grep -qx 'Icon=tarnwick' "$entry" || fail "desktop entry names another icon"
else
    # Without the desktop program there is nothing for an entry to start.
    [ ! -e "$entry" ] || fail "desktop entry installed without the desktop program"
fi
echo "install test: ok ($prefix)"
