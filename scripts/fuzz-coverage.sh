#!/usr/bin/env bash
# The line coverage that each fuzz target's inputs reach in the code that the
# target is about, measured with clang's source-based coverage in its own
# build (build/fuzz-coverage, no libFuzzer: each input runs once).
#
# usage: scripts/fuzz-coverage.sh [ROOT]
#   ROOT holds one folder of inputs per target (default fuzz/corpus; a long
#   run's folders, as scripts/fuzz.sh leaves them in build/fuzz/work, too).
set -euo pipefail
cd "$(dirname "$0")/.."

root=${1:-fuzz/corpus}
build=build/fuzz-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DQM_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
        -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate
fi
targets=(consume_fuzz rax_fuzz rax_small_nodes_fuzz trace_reader_fuzz jsonl_fuzz)
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

generated=$build/tracepoints/generated
declare -A code=(
    [consume_fuzz]="lib/buffer $generated/castrelay.consume.buffer.cpp $generated/castrelay.to_json.cpp"
    [rax_fuzz]="lib/common/rax"
    [rax_small_nodes_fuzz]="lib/common/rax"
    [trace_reader_fuzz]="tools/trace_file/byte_input.cpp tools/trace_file/trace_reader.cpp tools/trace_file/trace_writer.cpp"
    [jsonl_fuzz]="tools/castrelay-tracegen/jsonl_encoder.cpp tools/castrelay-tracegen/json_fields.cpp"
)
for t in "${targets[@]}"; do
    inputs=$root/$t
    [ -d "$inputs" ] || inputs=$root/rax_fuzz  # the small-node target shares the tree's inputs
    rm -f "$build/$t".prof*
    LLVM_PROFILE_FILE="$build/$t.profraw" "$build/fuzz/$t" "$inputs" >/dev/null
    llvm-profdata merge -sparse "$build/$t.profraw" -o "$build/$t.profdata"
    # shellcheck disable=SC2086
    total=$(llvm-cov report "$build/fuzz/$t" -instr-profile="$build/$t.profdata" ${code[$t]} | tail -n 1)
    # TOTAL regions missed cover functions missed cover lines missed cover [branches ...]
    read -r _ _ _ regions _ _ functions lines_all lines_missed lines _ <<<"$total"
    echo "$t: $(find "$inputs" -type f | wc -l) inputs; lines $lines ($((lines_all - lines_missed))/$lines_all), functions $functions, regions $regions"
done
