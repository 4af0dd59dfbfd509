#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests (GUI tests headless).
#   test.sh          every test not labelled `slow`: the everyday check, a few minutes
#   test.sh --full   the same, then the `slow` tests (huge inputs, crash runs), then the
#                    suites again under ASan+UBSan and under TSan (what CI runs)
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: $0 [--full]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh --test
bash scripts/build.sh -DTARNWICK_BUILD_TESTS=ON
bash scripts/make-test-locale.sh build/locales
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)" -LE '^slow$'
[ "$full" = 1 ] || exit 0
ctest --test-dir build --output-on-failure --timeout 900 -j "$(nproc)" -L '^slow$'
bash scripts/sanitizers.sh
