#!/usr/bin/env bash
# The castrelay_trace package's native reader against its database path on
# a million-event trace: builds the release preset's qm-json,
# castrelay-tracegen and the native module, then runs bench/python_native.py
# with Debian's python3. Arguments go to the script (--runs N, --work DIR).
#
#   bash bench/python_native.sh [--runs N] [--work DIR]
#
# The release module takes the place of any other build's beside the package
# (python/castrelay_trace/_native*.so): build the default preset again after
# it to test that one. Prints a Markdown table on standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_jobs=${QM_BUILD_JOBS:-4}

echo "python_native: building the release preset" >&2
(cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json castrelay-tracegen castrelay_trace_native >/dev/null)
exec /usr/bin/python3 "$root/bench/python_native.py" "$@"
