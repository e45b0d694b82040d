#!/usr/bin/env bash
# The castrelay_trace package on a generated fleet of 40 traces (4.5 M
# events) and a million-event trace: builds the release preset's qm-json and
# castrelay-tracegen, then runs bench/python_fleet.py with Debian's python3
# (which has pandas and Dask). Arguments go to the script (--runs N, --work DIR).
#
#   bash bench/python_fleet.sh [--runs N] [--work DIR]
#
# Prints a Markdown table on standard output, progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_jobs=${QM_BUILD_JOBS:-4}

echo "python_fleet: building the release preset" >&2
(cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json castrelay-tracegen castrelay_trace_native >/dev/null)
exec /usr/bin/python3 "$root/bench/python_fleet.py" "$@"
