#!/usr/bin/env bash
# Installs the build into a fresh prefix beside a text editor's desktop entry and asks, as a
# desktop without a preference of its own does, which program opens a text or CSV file:
# it must be the editor, never Tarnwick. Two layouts: the prefix's applications folder ahead
# of the system's (as /usr/local/share is ahead of /usr/share), and both entries in one
# folder (as a package puts them), where the order of mimeinfo.cache is not defined.
# usage: mime-default-test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "mime default test: $*" >&2; exit 1; }
command -v xdg-mime >/dev/null || fail "xdg-mime missing: install xdg-utils"
command -v update-desktop-database >/dev/null || fail "update-desktop-database missing: install desktop-file-utils"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
[ -f "$work/prefix/share/applications/tarnwick.desktop" ] || fail "no desktop entry installed"

# Named to sort after tarnwick.desktop: update-desktop-database lists a type's entries in
# name order, and the first one listed is the generic default.
editor_entry() {
    mkdir -p "$1"
    cat > "$1/zeditor.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=Editor
Exec=zeditor %F
MimeType=text/plain;text/csv;
Terminal=false
EOF
}

# Asks xdg-mime with nothing of the running session: no desktop named, no display, no
# preference file anywhere, only the folders given.
default_for() {
    local type=$1 data_dirs=$2
    env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_CONFIG_DIRS="$work/no-config" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_DATA_DIRS="$data_dirs" xdg-mime query default "$type"
}

mkdir -p "$work/home" "$work/no-config"
# The prefix first, the system's folder with the editor after it.
editor_entry "$work/system/applications"
update-desktop-database "$work/system/applications"
update-desktop-database "$work/prefix/share/applications"
for type in text/plain text/csv; do
    got=$(default_for "$type" "$work/prefix/share:$work/system")
    [ "$got" = zeditor.desktop ] || fail "$type opens with '$got' when the prefix comes first"
done

# One folder for both.
editor_entry "$work/prefix/share/applications"
update-desktop-database "$work/prefix/share/applications"
for type in text/plain text/csv; do
    got=$(default_for "$type" "$work/prefix/share")
    [ "$got" = zeditor.desktop ] || fail "$type opens with '$got' beside the editor"
done
echo "mime default test: ok"
