#!/usr/bin/env bash
# The whole test suite: install, build and run the tests; run them again
# under AddressSanitizer and UndefinedBehaviorSanitizer; then a short run of
# every fuzz target. Set TARVELL_FUZZ_SECONDS=0 to skip the fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== Build and test"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVELL_SANITIZE=ON -DTARVELL_BUILD_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

fuzz_seconds=${TARVELL_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ] && [ -x scripts/fuzz.sh ]; then
  echo "== Fuzz each parser for ${fuzz_seconds}s"
  scripts/fuzz.sh "$fuzz_seconds"
fi
