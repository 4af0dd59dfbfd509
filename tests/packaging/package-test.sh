#!/usr/bin/env bash
# Makes the Debian package from the build as a packager would (cpack -G DEB), checks it
# with lintian, unpacks it into a temporary folder and runs both programs from there.
# usage: package-test.sh BUILD_DIR VERSION WITH_GUI(0|1) GUI_ANSWERS_VERSION(0|1)
set -euo pipefail
build=$1
version=$2
gui=$3
gui_version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >/dev/null) || fail "cpack -G DEB failed"
deb=$work/tarnwick_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work")"

echo "== files"
dpkg-deb -c "$deb" | awk '{print $1, $6}' | tee "$work/files"
want=(
  ./usr/bin/tarnwick-split
  ./usr/share/man/man1/tarnwick-split.1.gz
  ./usr/share/bash-completion/completions/tarnwick-split
  ./usr/share/zsh/vendor-completions/_tarnwick-split
  ./usr/share/fish/vendor_completions.d/tarnwick-split.fish
  ./usr/share/doc/tarnwick/copyright
  ./usr/share/doc/tarnwick/changelog.gz
)
if [ "$gui" = 1 ]; then
  want+=(
    ./usr/bin/Tarnwick
    ./usr/bin/tarnwick
    ./usr/share/man/man1/Tarnwick.1.gz
    ./usr/share/man/man1/tarnwick.1.gz
    ./usr/share/applications/tarnwick.desktop
    ./usr/share/metainfo/org.example.tarnwick.metainfo.xml
  )
  grep -q '^-.* ./usr/share/icons/hicolor/.*/apps/tarnwick\.\(png\|svg\)$' "$work/files" ||
    fail "no icon in hicolor"
fi
for file in "${want[@]}"; do
  grep -q " $file\$" "$work/files" || fail "$file missing"
done

echo "== control"
dpkg-deb -f "$deb" Package Version Maintainer Depends Description
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no library dependencies found"
if [ "$gui" = 1 ]; then
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Qt Widgets not among the dependencies"
fi

echo "== lintian"
# Errors fail the test; warnings are listed in the README with the reason each is kept.
lintian --fail-on error --allow-root "$deb" || fail "lintian reports an error"

echo "== cmake --install --strip"
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null || fail "cmake --install --strip"
for program in "$work"/prefix/bin/*; do
  if file -b "$program" | grep -q 'not stripped'; then fail "$program installed with --strip is not stripped"; fi
done

echo "== unpacked"
root=$work/root
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  if file -b "$program" | grep -q 'not stripped'; then fail "$program in the package is not stripped"; fi
done
[ "$("$root/usr/bin/tarnwick-split" --version)" = "tarnwick-split $version" ] ||
  fail "tarnwick-split --version"
printf 'ann@alpha.example\r\nbob@beta.example\n' > "$work/list.txt"
out=$("$root/usr/bin/tarnwick-split" -q -o "$work/out" "$work/list.txt")
[ "$out" = "2/2 done" ] || fail "unpacked tarnwick-split printed: $out"
[ "$(cat "$work/out/beta.example.txt")" = $'bob@beta.example\r' ] || fail "record not written"
if [ "$gui" = 1 ]; then
  if ldd "$root/usr/bin/Tarnwick" | grep 'not found'; then fail "Tarnwick misses a library"; fi
  if [ "$gui_version" = 1 ]; then
    got=$(QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/Tarnwick" --version) ||
      fail "unpacked Tarnwick --version failed"
    [ "$got" = "Tarnwick $version" ] || fail "Tarnwick --version printed: $got"
    got=$(QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/tarnwick" --version) ||
      fail "unpacked tarnwick --version failed"
    [ "$got" = "Tarnwick $version" ] || fail "tarnwick --version printed: $got"
  fi
  # The window comes up: the program runs once it has loaded its platform plugin.
  mkdir "$work/home"
  HOME=$work/home QT_QPA_PLATFORM=offscreen "$root/usr/bin/Tarnwick" >"$work/gui.log" 2>&1 &
  pid=$!
  for ((tenths = 0; tenths < 600; tenths++)); do
    grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "unpacked Tarnwick ended at start: $(cat "$work/gui.log")"
    sleep 0.1
  done
  up=0
  grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null && up=1
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$up" = 1 ] || fail "unpacked Tarnwick did not come up within a minute"
fi
echo "package test: ok"
