#!/usr/bin/env bash
# Kills tarnwick-split with SIGKILL at random moments of a per-record split, again and
# again, and checks that every output file holds whole records only, each a line of the
# input that belongs in that file. Then stops --fast splits with SIGTERM at random
# moments and checks that every record they had counted reached its file whole.
# Usage: crash-test.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
build=${2:-build}
split="$build/src/cli/tarnwick-split"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/list.txt" <<'PY'
import random, sys
random.seed(5)
domains = ["d%d.example" % i for i in range(300)] + ["Mixed.Case", "mixed.case"]
with open(sys.argv[1], "wb") as f:
    for i in range(400000):
        f.write(("user%d@%s\r\n" % (i, random.choice(domains))).encode())
PY

for ((run = 1; run <= runs; run++)); do
  "$split" -o "$work/out" "$work/list.txt" >/dev/null 2>&1 &
  pid=$!
  # Somewhere in the first second of the split.
  sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

cat > "$work/check.py" <<'PY'
import os, sys
lines = set(open(sys.argv[1], "rb").read().split(b"\r\n"))
folder = sys.argv[2]
expected = int(sys.argv[3]) if len(sys.argv) > 3 else None
records = 0
for name in os.listdir(folder):
    data = open(os.path.join(folder, name), "rb").read()
    if data and not data.endswith(b"\r\n"):
        sys.exit("torn record at the end of %s" % name)
    for record in data.split(b"\r\n")[:-1]:
        if record not in lines:
            sys.exit("%s holds a record that is no line of the input: %r" % (name, record[:80]))
        domain = record.split(b"@", 1)[1]
        if (domain + b".txt").lower() != name.encode().lower():
            sys.exit("%r landed in %s" % (record, name))
        records += 1
if expected is not None and records != expected:
    sys.exit("%d records counted but %d written" % (expected, records))
print("%s: %s files, %d whole records, no torn record" % (folder, len(os.listdir(folder)), records))
PY
python3 "$work/check.py" "$work/list.txt" "$work/out"

for ((run = 1; run <= runs / 5; run++)); do
  out="$work/fast$run"
  "$split" --fast -q -o "$out" "$work/list.txt" >"$work/count" 2>/dev/null &
  pid=$!
  sleep "0.$(printf '%03d' $((RANDOM % 150)))"
  kill -TERM "$pid" 2>/dev/null || true
  # 143: stopped by the signal; 0: the split was over before it came.
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { echo "fast split ended with $status after SIGTERM"; exit 1; }
  matched=$(cut -d/ -f1 "$work/count")
  python3 "$work/check.py" "$work/list.txt" "$out" "$matched"
done
