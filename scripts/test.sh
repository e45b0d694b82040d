#!/usr/bin/env bash
# Checks the sources' format, then builds the library, tools and tests and runs
# the whole suite twice: a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

# install-deps.sh has put Chromium and the npm packages in place, so a browser
# test that finds them missing fails here instead of skipping.
export QM_REQUIRE_BROWSER=${QM_REQUIRE_BROWSER-1}
# Likewise pandas and Dask for the Python package's tests.
export QM_REQUIRE_PYTHON_STACK=${QM_REQUIRE_PYTHON_STACK-1}

jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan; do
    echo "== $preset build" >&2
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
