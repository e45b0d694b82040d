#!/usr/bin/env bash
# Checks the sources' format, then builds the library, tools and tests and
# runs the whole suite three times: a normal build, one under AddressSanitizer
# and UndefinedBehaviorSanitizer and one under ThreadSanitizer; checks the
# hardening of a release build; then fuzzes every target for a bounded time
# (scripts/fuzz.sh; QM_FUZZ_SECONDS=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --build --test
bash scripts/check-format.sh

# install-deps.sh has put Chromium and the npm packages in place, so a browser
# test that finds them missing fails here instead of skipping.
export QM_REQUIRE_BROWSER=${QM_REQUIRE_BROWSER-1}
# Likewise pandas and Dask for the Python package's tests.
export QM_REQUIRE_PYTHON_STACK=${QM_REQUIRE_PYTHON_STACK-1}

jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan tsan; do
    echo "== $preset build" >&2
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The C library's checked functions come only with optimisation: check the
# hardening of a release build of the library and tools too.
cmake --preset release -DQM_BUILD_TESTS=ON
cmake --build --preset release -j "$jobs" --target castrelay_receiver_trace_consume_buffer qm-json castrelay-tracegen
ctest --test-dir build/release -R '^hardening$' --output-on-failure --no-tests=error

[ "${QM_FUZZ_SECONDS:-60}" -eq 0 ] || bash scripts/fuzz.sh
