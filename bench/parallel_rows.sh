#!/usr/bin/env bash
# The converter end to end on a generated trace: -j N for N = 1, 2, 4, 8
# against the converter as it was at commit 7f0ca70 (built the same way, in a
# git worktree of its own), into /dev/null, into a pipe (| cat) and into a
# file. Every row runs QM_BENCH_RUNS times (default 7), the rows interleaved
# so that a shared machine's drift touches them alike; the table gives the
# median and the ratios against -j 1 and against 7f0ca70 from the same run.
#
#   bash bench/parallel_rows.sh [EVENTS]     (default 1000000)
#
# Prints a Markdown table on standard output, progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
events=${1:-1000000}
runs=${QM_BENCH_RUNS:-7}
baseline_commit=${QM_BASELINE_COMMIT:-7f0ca70}
build_jobs=${QM_BUILD_JOBS:-4}

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-parallel-rows.XXXXXX")
cleanup() {
    git -C "$root" worktree remove --force "$work/baseline" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "parallel_rows: $*" >&2; }

say "building the release preset"
(cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json castrelay-tracegen >/dev/null)
say "building $baseline_commit in a worktree"
git -C "$root" worktree add --detach "$work/baseline" "$baseline_commit" >/dev/null 2>&1
(cd "$work/baseline" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json >/dev/null)

current="$root/build/release/tools/qm-json/qm-json"
baseline="$work/baseline/build/release/tools/qm-json/qm-json"
trace="$work/trace.qmtb"
say "writing a trace of $events events"
"$root/build/release/tools/castrelay-tracegen/castrelay-tracegen" --events "$events" --seed 1 -o "$trace"

# Same bytes from both converters, or the comparison means nothing.
if ! cmp -s <("$baseline" -q "$trace") <("$current" -q -j 8 "$trace"); then
    say "the converters' outputs differ"
    exit 1
fi

# name|program|arguments
converters=("7f0ca70|$baseline|" "-j 1|$current|-j 1" "-j 2|$current|-j 2" "-j 4|$current|-j 4"
    "-j 8|$current|-j 8")
sinks=("/dev/null" "pipe" "file")

# Seconds one run takes.
run_once() {
    local sink=$1 program=$2 args=$3 start end
    start=$EPOCHREALTIME
    case "$sink" in
        /dev/null) "$program" -q $args "$trace" >/dev/null ;;
        pipe) "$program" -q $args "$trace" | cat >/dev/null ;;
        file) "$program" -q $args -o "$work/out.jsonl" "$trace" ;;
    esac
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

declare -A times
for ((r = 1; r <= runs; r++)); do
    say "round $r of $runs"
    for sink in "${sinks[@]}"; do
        for c in "${converters[@]}"; do
            IFS='|' read -r name program args <<<"$c"
            times["$sink|$name"]+="$(run_once "$sink" "$program" "$args") "
        done
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| output | converter | median s | M events/s | vs -j 1 | vs 7f0ca70 |"
echo "|---|---|---:|---:|---:|---:|"
for sink in "${sinks[@]}"; do
    base=$(median <<<"${times["$sink|7f0ca70"]}")
    one=$(median <<<"${times["$sink|-j 1"]}")
    for c in "${converters[@]}"; do
        IFS='|' read -r name _ _ <<<"$c"
        t=$(median <<<"${times["$sink|$name"]}")
        awk -v s="$sink" -v n="$name" -v t="$t" -v one="$one" -v base="$base" -v ev="$events" \
            'BEGIN { printf "| %s | %s | %.3f | %.1f | %.2f | %.2f |\n", s, n, t, ev / t / 1e6, one / t, base / t }'
    done
done
echo
echo "$(nproc) processors ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)), $events events," \
    "$(stat -c %s "$trace") bytes of trace, median of $runs runs; bash bench/parallel_rows.sh $events"
