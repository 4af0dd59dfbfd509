#!/usr/bin/env python3
"""Rewrites quoted includes of the project's own headers so that each names where the header
lives: "split/SplitJob.h", "platform/qt/StatusBar.h", "res/resource.h", "support/TempDir.h".
Idempotent; run from the project's root."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
names = {}
for base, prefix in ((root / "src", ""), (root / "res", "res/"), (root / "tests/support", "support/")):
    for header in base.rglob("*.h"):
        names[header.name] = prefix + header.relative_to(base).as_posix()

include = re.compile(r'^(\s*#\s*include\s+")([^"/]+)(")', re.M)
for folder in ("src", "res", "tests", "bench", "fuzz"):
    for path in (root / folder).rglob("*"):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8", errors="surrogateescape")
        changed = include.sub(lambda m: m.group(1) + names.get(m.group(2), m.group(2)) + m.group(3), text)
        if changed != text:
            path.write_text(changed, encoding="utf-8", errors="surrogateescape")
