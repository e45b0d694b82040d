#!/usr/bin/env bash
# Rebuilds the release preset, builds the converter as it was at the
# reference commit the same way, reruns every benchmark row and writes
# docs/benchmarks.md. Usage, from anywhere in the repository:
#
#     bash bench/run-report.sh
#
# JOBS (default 4) limits the build's parallelism. Takes a few minutes; the
# machine should be otherwise idle while it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The converter every ratio is quoted against.
reference_commit=7f0ca70
jobs=${JOBS:-4}

bash scripts/install-deps.sh --build --test >&2

echo "== release build" >&2
cmake --preset release -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCHMARKS=ON >&2
cmake --build --preset release -j "$jobs" >&2

work=$(mktemp -d)
cleanup() {
    git -C "$root" worktree remove --force "$work/reference" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== reference converter at $reference_commit, built the same way" >&2
git -C "$root" worktree add --detach "$work/reference" "$reference_commit" >&2
(
    cd "$work/reference"
    cmake --preset release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF >&2
    cmake --build --preset release -j "$jobs" --target qm-json >&2
)

python3 bench/report.py \
    --build build/release \
    --reference "$work/reference/build/release/tools/qm-json/qm-json" \
    --work "$work" \
    --command "bash bench/run-report.sh" \
    --reference-commit "$reference_commit" \
    --out docs/benchmarks.md
echo "wrote docs/benchmarks.md" >&2
