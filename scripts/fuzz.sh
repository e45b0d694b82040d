#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan (build/fuzz)
# and runs each for a bounded time, starting from its committed corpus and the
# inputs of faults found before. Fails when any target finds a fault; the
# input that shows it is kept in build/fuzz/findings/ and belongs, once the
# fault is mended, in fuzz/regressions/<target>/, which CTest replays.
#
# usage: scripts/fuzz.sh [TARGET...]
#   QM_FUZZ_SECONDS  time per target (default 60)
#   QM_FUZZ_TOTAL    time for all targets together (default 480): each target
#                    gets at most this divided by their number
#   QM_FUZZ_FORK     libFuzzer processes per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(consume_fuzz rax_fuzz rax_small_nodes_fuzz trace_reader_fuzz jsonl_fuzz timeline_fuzz sink_fuzz
    sqlite_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

per_target=${QM_FUZZ_SECONDS:-60}
total=${QM_FUZZ_TOTAL:-480}
share=$((total / ${#targets[@]}))
[ "$share" -ge "$per_target" ] || per_target=$share
fork=${QM_FUZZ_FORK:-1}

build=build/fuzz
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DQM_LIBFUZZER=ON -DQM_BUILD_BENCHMARKS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$sanitizers" "-DCMAKE_CXX_FLAGS=$sanitizers"
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build/findings"
mkdir -p "$findings"
failed=()
for t in "${targets[@]}"; do
    inputs=$t
    [ "$t" = rax_small_nodes_fuzz ] && inputs=rax_fuzz
    [ "$t" = sqlite_fuzz ] && inputs=sink_fuzz
    work="$build/work/$t"
    mkdir -p "$work"
    cp -n fuzz/corpus/"$inputs"/* "$work"/
    [ -d fuzz/regressions/"$inputs" ] && cp -n fuzz/regressions/"$inputs"/* "$work"/
    echo "== fuzzing $t for ${per_target}s" >&2
    extra=()
    [ "$fork" -gt 1 ] && extra=(-fork="$fork")
    # Longer operation lists only slow the tree's targets down.
    case $t in rax_*) extra+=(-max_len=1024) ;; esac
    if ! "$build/fuzz/$t" -max_total_time="$per_target" -timeout=20 -rss_limit_mb=2560 "${extra[@]}" \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" >"$build/$t.log" 2>&1; then
        tail -n 40 "$build/$t.log" >&2
        failed+=("$t")
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|DONE' "$build/$t.log" >&2 || true
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}; inputs in $findings" >&2
    exit 1
fi
