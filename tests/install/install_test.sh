#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds a tiny C host
# against it twice (CMake package, pkg-config), checks that every installed
# header is usable from C and runs the installed tools.
#   install_test.sh BUILD_DIR WORK_DIR C_COMPILER "C_FLAGS" "LINKER_FLAGS" WITH_TOOLS PYTHON
set -euo pipefail

build=$1 work=$2 cc=$3 cflags=$4 ldflags=$5 with_tools=$6 python=$7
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

# Every installed header compiles alone as C11, and every function that the
# installed headers declare links from a C host: a header that promises a
# function the library does not export fails here.
include=$prefix/include
mapfile -t headers < <(cd "$include" && find quillmark -name '*.h' | sort)
functions=()
for h in "${headers[@]}"; do
    printf '#include <%s>\ntypedef int header_check_t;\n' "$h" > "$work/alone.c"
    # shellcheck disable=SC2086
    "$cc" $cflags -std=c11 -pedantic -Wall -Wextra -Werror -I"$include" -c "$work/alone.c" -o "$work/alone.o" \
        || fail "$h does not compile alone as C11"
    mapfile -t -O ${#functions[@]} functions < <("$cc" -E -I"$include" -x c "$include/$h" \
        | "$python" "$here/declared_functions.py" "$include/$h")
done
[[ ${#functions[@]} -gt 0 ]] || fail "the installed headers declare no function"
{
    printf '#include <%s>\n' "${headers[@]}"
    echo 'typedef void (*AnyFunction)(void);'
    echo 'static AnyFunction const kDeclared[] = {'
    printf '    (AnyFunction)%s,\n' "${functions[@]}"
    echo '};'
    echo 'int main(int argc, char** argv) {'
    echo '    (void)argv;'
    echo '    return kDeclared[(unsigned)argc % (sizeof kDeclared / sizeof kDeclared[0])] == 0;'
    echo '}'
} > "$work/declared.c"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags quillmark-castrelay) "$work/declared.c" -o "$work/declared" \
    $ldflags $(pkg-config --libs quillmark-castrelay) || fail "a function the installed headers declare does not link"
LD_LIBRARY_PATH=$libdir "$work/declared" || fail "the host of all declared functions does not run"

if [[ $with_tools == ON ]]; then
    # The installed converter finds the installed plug-in beside it.
    "$prefix/bin/castrelay-tracegen" --events 1000 --seed 4 -o "$work/t.qmtb"
    "$prefix/bin/qm-json" -q "$work/t.qmtb" > "$work/installed.jsonl"
    "$build/tools/qm-json/qm-json" -q "$work/t.qmtb" > "$work/built.jsonl"
    cmp -s "$work/installed.jsonl" "$work/built.jsonl" || fail "installed qm-json differs from the built one"
    [[ $(wc -l < "$work/installed.jsonl") -eq 1000 ]] || fail "installed qm-json wrote too few events"
fi
echo "install test passed"
