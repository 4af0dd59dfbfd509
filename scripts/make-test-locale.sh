#!/usr/bin/env bash
# Generates the zh_CN.GBK locale into a folder of our own (used with LOCPATH), so the
# double-byte tests run without touching the system's locales.
set -euo pipefail
dir=$1
[ -f "$dir/zh_CN.GBK/LC_CTYPE" ] && exit 0
mkdir -p "$dir"
localedef -i zh_CN -f GBK "$dir/zh_CN.GBK" 2>/dev/null || [ -f "$dir/zh_CN.GBK/LC_CTYPE" ]
