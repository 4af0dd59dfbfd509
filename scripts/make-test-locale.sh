#!/usr/bin/env bash
# Generates the test locales into a folder of our own (used with LOCPATH), so the tests of
# other character sets run without touching the system's locales: zh_CN.GBK and ja_JP.SJIS
# (double-byte), ru_RU.KOI8-R and de_DE.ISO-8859-1 (single-byte).
set -euo pipefail
dir=$1
mkdir -p "$dir"
make() { # source charmap name
    [ -f "$dir/$3/LC_CTYPE" ] && return 0
    # Shift-JIS is not ASCII-compatible in glibc's eyes: localedef warns and exits non-zero.
    localedef -i "$1" -f "$2" "$dir/$3" 2>/dev/null || [ -f "$dir/$3/LC_CTYPE" ]
}
make zh_CN GBK zh_CN.GBK
make ja_JP SHIFT_JIS ja_JP.SJIS
make ru_RU KOI8-R ru_RU.KOI8-R
make de_DE ISO-8859-1 de_DE.ISO-8859-1
