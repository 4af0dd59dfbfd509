#!/usr/bin/env bash
# Runs the suite (without the `slow` tests) once under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the desktop, worker and engine tests under
# ThreadSanitizer. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
export QT_QPA_PLATFORM=offscreen

BUILD_DIR=build-asan bash scripts/build.sh -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_SANITIZE=address
bash scripts/make-test-locale.sh build-asan/locales
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$(nproc)" -LE '^slow$'

BUILD_DIR=build-tsan bash scripts/build.sh -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$(nproc)" \
        -L '^(ui_tests|split_tests)$' -LE '^slow$'
