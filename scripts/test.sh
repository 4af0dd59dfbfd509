#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (GUI tests headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/make-test-locale.sh build/locales
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"
bash scripts/crash-test.sh 50 build
# The same suites once more under the sanitizers (TARNWICK_QUICK=1 skips this).
[ "${TARNWICK_QUICK:-0}" = 1 ] || bash scripts/sanitizers.sh
