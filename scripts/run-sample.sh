#!/usr/bin/env bash
# The main job: converts the sample receiver trace in examples/ to JSON Lines
# on standard output, installing missing packages and building the release
# preset first when needed. Everything but the JSON goes to standard error;
# extra arguments go to qm-json (for example --format chrome, --stats,
# --filter '*audio*').
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh >&2

build=build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake --preset release >&2
fi
cmake --build --preset release --target qm-json -j "$(nproc 2>/dev/null || echo 2)" >&2

exec "$build/tools/qm-json/qm-json" examples/castrelay-sample.qmtb "$@"
