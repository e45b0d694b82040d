#!/usr/bin/env bash
# The SQLite database end to end on a generated trace, against the converter
# as it was before the database was written in parts (commit 863e5f2, built
# the same way in a git worktree of its own): one thread and the default -j,
# the JSON text kept (--sqlite-json) or not, and a fleet of 40 traces of the
# same events in total into one database in one command. Every row runs
# QM_BENCH_RUNS times (default 7), the rows interleaved so that a shared
# machine's drift touches them alike; the table gives the median, the
# database's size against the trace's, and the ratio against the old
# converter's default -j from the same run.
#
#   bash bench/database_rows.sh [EVENTS]     (default 1000000)
#
# Prints a Markdown table on standard output, progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
events=${1:-1000000}
runs=${QM_BENCH_RUNS:-7}
baseline_commit=${QM_BASELINE_COMMIT:-863e5f2}
build_jobs=${QM_BUILD_JOBS:-4}
fleet=40

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-database-rows.XXXXXX")
cleanup() {
    git -C "$root" worktree remove --force "$work/baseline" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "database_rows: $*" >&2; }

say "building the release preset"
(cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json castrelay-tracegen >/dev/null)
say "building $baseline_commit in a worktree"
git -C "$root" worktree add --detach "$work/baseline" "$baseline_commit" >/dev/null 2>&1
# The old converter without the html report, whose chart library the
# worktree lacks; a converter older than QM_BUILD_REPORT builds the report
# whatever it is told, so it borrows this checkout's chart library.
for page in tools/qm-json/report tools/qm-json/formats/html; do
    if [ -d "$work/baseline/$page" ] && [ ! -e "$work/baseline/$page/node_modules" ]; then
        ln -s "$root/tools/qm-json/formats/html/node_modules" "$work/baseline/$page/node_modules"
    fi
done
(cd "$work/baseline" && cmake --preset release -DQM_BUILD_REPORT=OFF >/dev/null &&
    cmake --build --preset release -j "$build_jobs" --target qm-json >/dev/null)

current="$root/build/release/tools/qm-json/qm-json"
baseline="$work/baseline/build/release/tools/qm-json/qm-json"
tracegen="$root/build/release/tools/castrelay-tracegen/castrelay-tracegen"
trace="$work/trace.qmtb"
say "writing a trace of $events events and a fleet of $fleet traces of $((events / fleet))"
"$tracegen" --events "$events" --seed 1 -o "$trace"
mkdir "$work/fleet"
for ((i = 1; i <= fleet; i++)); do
    "$tracegen" --events $((events / fleet)) --seed "$i" -o "$(printf '%s/fleet/t%02d.qmtb' "$work" "$i")"
done
fleet_bytes=$(cat "$work"/fleet/*.qmtb | wc -c)

# Both write the same occurrences, or the comparison means nothing.
"$baseline" -q -f sqlite -o "$work/old.db" "$trace"
"$current" -q -f sqlite -o "$work/new.db" "$trace"
for db in old new; do
    sqlite3 "$work/$db.db" "SELECT count(*), sum(timestamp) FROM events" >"$work/$db.count"
done
if ! cmp -s "$work/old.count" "$work/new.count"; then
    say "the databases hold different occurrences"
    exit 1
fi

# name|program|arguments|input
rows=("$baseline_commit -j 1|$baseline|-j 1|$trace" "$baseline_commit default -j|$baseline||$trace"
    "-j 1|$current|-j 1|$trace" "default -j|$current||$trace" "default -j, --sqlite-json|$current|--sqlite-json|$trace"
    "$fleet traces, default -j|$current||$work/fleet")

run_once() {
    local program=$1 args=$2 input=$3 start end
    rm -f "$work/out.db"
    start=$EPOCHREALTIME
    "$program" -q $args -f sqlite -o "$work/out.db" "$input"
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

declare -A times sizes
for ((r = 1; r <= runs; r++)); do
    say "round $r of $runs"
    for row in "${rows[@]}"; do
        IFS='|' read -r name program args input <<<"$row"
        times["$name"]+="$(run_once "$program" "$args" "$input") "
        sizes["$name"]=$(stat -c %s "$work/out.db")
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

base=$(median <<<"${times["$baseline_commit default -j"]}")
trace_bytes=$(stat -c %s "$trace")
echo "| converter | median s | min s | M events/s | database MB | × trace | vs $baseline_commit default -j |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for row in "${rows[@]}"; do
    IFS='|' read -r name _ _ input <<<"$row"
    t=$(median <<<"${times["$name"]}")
    m=$(tr ' ' '\n' <<<"${times["$name"]}" | grep -v '^$' | sort -g | head -1)
    bytes=$trace_bytes
    [ "$input" = "$trace" ] || bytes=$fleet_bytes
    awk -v n="$name" -v t="$t" -v m="$m" -v ev="$events" -v s="${sizes["$name"]}" -v tb="$bytes" -v base="$base" \
        'BEGIN { printf "| %s | %.3f | %.3f | %.2f | %.1f | %.2f | %.2f× |\n", n, t, m, ev / t / 1e6, s / 1e6, s / tb, base / t }'
done
echo
echo "$(nproc) processors ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)), load average" \
    "$(cut -d' ' -f1 /proc/loadavg) at the end; $events events, $trace_bytes bytes of trace ($fleet_bytes for the" \
    "fleet); median of $runs runs; bash bench/database_rows.sh $events"
