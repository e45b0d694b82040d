#!/usr/bin/env bash
# The html report at scale: writes a synthetic trace of N occurrences
# (default ten million), times qm-json --format html on it from a file and
# from a pipe (where memory is the report's own, not the mapped file), and
# measures the page in headless Chromium. Needs the release preset and the
# browser tests' packages (scripts/install-deps.sh).
#
#   bash bench/report_scale.sh [N] [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
events=${1:-10000000}
work=${2:-${TMPDIR:-/tmp}/qm-report-scale}
mkdir -p "$work"
cd "$root"

[[ -f build/release/CMakeCache.txt ]] || cmake --preset release >&2
cmake --build --preset release --target qm-json castrelay-tracegen -j "$(nproc 2>/dev/null || echo 2)" >&2
bin=build/release/tools
trace=$work/trace-$events.qmtb
[[ -f $trace ]] || "$bin/castrelay-tracegen/castrelay-tracegen" --events "$events" --seed 1 -o "$trace"

measure() {  # label, then the command
    local label=$1
    shift
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f "$label: %e s, %M KiB at most" "$@"
    else  # Debian's package "time" measures memory too
        local TIMEFORMAT="$label: %R s"
        time "$@"
    fi
}
measure "qm-json --format html, mapped file" \
    "$bin/qm-json/qm-json" -q --format html -o "$work/report.html" "$trace"
measure "qm-json --format html, from a pipe" \
    sh -c "cat '$trace' | '$bin/qm-json/qm-json' -q --format html -o '$work/report-pipe.html' -"
node bench/report_page_load.mjs "$work/report.html"
