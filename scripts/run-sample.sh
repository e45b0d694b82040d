#!/usr/bin/env bash
# The main job: converts the sample receiver trace in examples/ to JSON Lines
# on standard output, installing missing packages and building the release
# preset first when needed (the library, qm-json with every format, and
# castrelay-tracegen; no tests). Everything but the JSON goes to standard
# error; extra arguments go to qm-json (for example --format chrome,
# --stats, --filter 'audio_*', or --format html -o report.html, written
# relative to the folder the script is run from).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh" --build >&2

build=$root/build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    # Tests, benchmarks and fuzz targets only when asked for: scripts/test.sh
    # and bench/run-report.sh turn them on in this build.
    (cd "$root" && cmake --preset release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF -DQM_BUILD_FUZZ=OFF) >&2
fi
(cd "$root" && cmake --build --preset release --target qm-json castrelay-tracegen \
    -j "$(nproc 2>/dev/null || echo 2)") >&2

exec "$build/tools/qm-json/qm-json" "$root/examples/castrelay-sample.qmtb" "$@"
