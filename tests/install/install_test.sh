#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds a tiny C host
# against it twice (CMake package, pkg-config) and runs the installed tools.
#   install_test.sh BUILD_DIR WORK_DIR C_COMPILER "C_FLAGS" "LINKER_FLAGS" WITH_TOOLS
set -euo pipefail

build=$1 work=$2 cc=$3 cflags=$4 ldflags=$5 with_tools=$6
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
expected='/castrelay/audio_flush 123 {"session_id": 7, "until_us": -5}'

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

libdir=$(find "$prefix" -name 'libcastrelay_receiver_trace_consume_buffer.so' -printf '%h\n' | head -n1)
[[ -n $libdir ]] || fail "library not installed"
for f in include/quillmark/event_iterator.h include/quillmark/buffer/iterator.h; do
    [[ -f $prefix/$f ]] || fail "$f not installed"
done
pcdir=$libdir/pkgconfig
[[ -f $pcdir/quillmark-castrelay.pc ]] || fail "pkg-config file not installed"
[[ -f $libdir/cmake/QuillmarkCastrelay/QuillmarkCastrelayConfig.cmake ]] || fail "CMake package not installed"

# The host through find_package.
cmake -S "$here/host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$work/host-cmake.log"
cmake --build "$work/host-cmake" >> "$work/host-cmake.log"
got=$("$work/host-cmake/host")
[[ $got == "$expected" ]] || fail "find_package host wrote: $got"

# The host through pkg-config.
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags quillmark-castrelay) "$here/host/host.c" -o "$work/host-pc" \
    $ldflags $(pkg-config --libs quillmark-castrelay)
got=$(LD_LIBRARY_PATH=$libdir "$work/host-pc")
[[ $got == "$expected" ]] || fail "pkg-config host wrote: $got"
[[ $(pkg-config --modversion quillmark-castrelay) == [0-9]* ]] || fail "no version in the .pc file"

if [[ $with_tools == ON ]]; then
    # The installed converter finds the installed plug-in beside it.
    "$prefix/bin/castrelay-tracegen" --events 1000 --seed 4 -o "$work/t.qmtb"
    "$prefix/bin/qm-json" -q "$work/t.qmtb" > "$work/installed.jsonl"
    "$build/tools/qm-json/qm-json" -q "$work/t.qmtb" > "$work/built.jsonl"
    cmp -s "$work/installed.jsonl" "$work/built.jsonl" || fail "installed qm-json differs from the built one"
    [[ $(wc -l < "$work/installed.jsonl") -eq 1000 ]] || fail "installed qm-json wrote too few events"
fi
echo "install test passed"
