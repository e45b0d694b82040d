#!/usr/bin/env bash
# Builds the library, tools and tests and runs the whole suite three times: a
# normal build, one under AddressSanitizer and UndefinedBehaviorSanitizer and
# one under ThreadSanitizer; then fuzzes every target for a bounded time
# (scripts/fuzz.sh; QM_FUZZ_SECONDS=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan tsan; do
    echo "== $preset build" >&2
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

[ "${QM_FUZZ_SECONDS:-60}" -eq 0 ] || bash scripts/fuzz.sh
