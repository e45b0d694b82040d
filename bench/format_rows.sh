#!/usr/bin/env bash
# Every output format end to end on generated traces of a million and of ten
# million events, on one thread and on eight: JSON Lines, --flat, the chrome
# export and --stats into /dev/null, the html report into a file. Every row
# runs QM_BENCH_RUNS times (default 5), the rows interleaved so that a shared
# machine's drift touches them alike; the table gives the median and, from
# the same run, each format's speed against JSON Lines on one thread and
# -j 8 against -j 1. The goals: on one thread every analysis format at least
# half the speed of JSON Lines (million events), and with -j 8 the chrome
# export at least 3x and the html report at least 2x its -j 1 speed (ten
# million events).
#
#   bash bench/format_rows.sh [EVENTS...]     (default 1000000 10000000)
#
# Prints a Markdown table on standard output, progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000000 10000000)
runs=${QM_BENCH_RUNS:-5}
build_jobs=${QM_BUILD_JOBS:-4}

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-format-rows.XXXXXX")
trap 'rm -rf "$work"' EXIT

say() { echo "format_rows: $*" >&2; }

say "building the release preset"
(cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json castrelay-tracegen >/dev/null)
qm="$root/build/release/tools/qm-json/qm-json"
gen="$root/build/release/tools/castrelay-tracegen/castrelay-tracegen"

# name|arguments (the output is added by run_once)
formats=("JSON Lines|" "--flat|--flat" "chrome|-f chrome" "html|-f html" "--stats|--stats")
jobs_list=(1 8)

# Seconds one run takes.
run_once() {
    local trace=$1 args=$2 jobs=$3 start end
    start=$EPOCHREALTIME
    case "$args" in
        "-f html") "$qm" -q -j "$jobs" -f html -o "$work/out.html" "$trace" ;;
        *) "$qm" -q -j "$jobs" $args "$trace" >/dev/null ;;
    esac
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| events | format | -j | median s | M events/s | vs JSON Lines -j 1 | -j 8 vs -j 1 |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for events in "${counts[@]}"; do
    trace="$work/trace-$events.qmtb"
    say "writing a trace of $events events"
    "$gen" --events "$events" --seed 1 -o "$trace"
    # The same bytes on one thread and on eight, or the comparison means nothing.
    if ! cmp -s <("$qm" -q -j 1 -f chrome "$trace") <("$qm" -q -j 8 -f chrome "$trace"); then
        say "the chrome exports of -j 1 and -j 8 differ"
        exit 1
    fi
    declare -A times=()
    for ((r = 1; r <= runs; r++)); do
        say "$events events: round $r of $runs"
        for f in "${formats[@]}"; do
            IFS='|' read -r name args <<<"$f"
            for j in "${jobs_list[@]}"; do
                times["$name|$j"]+="$(run_once "$trace" "$args" "$j") "
            done
        done
    done
    base=$(median <<<"${times["JSON Lines|1"]}")
    for f in "${formats[@]}"; do
        IFS='|' read -r name _ <<<"$f"
        one=$(median <<<"${times["$name|1"]}")
        for j in "${jobs_list[@]}"; do
            t=$(median <<<"${times["$name|$j"]}")
            awk -v e="$events" -v n="$name" -v j="$j" -v t="$t" -v base="$base" -v one="$one" \
                'BEGIN { printf "| %d | %s | %d | %.3f | %.2f | %.2f | %s |\n", e, n, j, t, e / t / 1e6, base / t,
                         j == 1 ? "" : sprintf("%.2f", one / t) }'
        done
    done
    unset times
done
echo
echo "$(nproc) processors ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)), load average" \
    "$(cut -d' ' -f1 /proc/loadavg) at the end, median of $runs runs; bash bench/format_rows.sh ${counts[*]}"
