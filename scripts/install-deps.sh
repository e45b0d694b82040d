#!/usr/bin/env bash
# Installs the Debian and npm packages that a fresh machine lacks. Safe to
# run again: it does nothing when everything is in place.
#
# usage: scripts/install-deps.sh [--build] [--test]
#   --build  what building the library and the tools needs, the html
#            report's chart library included (the main job: run-sample.sh)
#   --test   what the tests need on top: GoogleTest, Google Benchmark, the
#            sanitizer and fuzzing toolchain, SQLite's shell, the Python
#            package's pandas and Dask and its native reader's pybind11,
#            Chromium and the browser tests' npm
#            packages (scripts/test.sh)
#   neither: both
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=0
test=0
for arg in "$@"; do
    case $arg in
        --build) build=1 ;;
        --test) test=1 ;;
        *)
            echo "install-deps.sh: unknown argument '$arg' (--build, --test)" >&2
            exit 64
            ;;
    esac
done
[ $build -eq 1 ] || [ $test -eq 1 ] || build=1 test=1

packages=()
npm_dirs=()
if [ $build -eq 1 ]; then
    packages+=(cmake make g++ binutils pkg-config python3
        nlohmann-json3-dev libcli11-dev libsimdjson-dev libsqlite3-dev)
    # The html report inlines a chart library from npm; Node.js only where
    # there is none (a machine may carry its own build).
    command -v npm >/dev/null || packages+=(nodejs npm)
    npm_dirs+=("$root/tools/qm-json/formats/html")
fi
if [ $test -eq 1 ]; then
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev jq clang-format git sqlite3 libjudy-dev time
        clang libclang-rt-14-dev lld)
    # The castrelay_trace Python package: pandas and Dask for its frames,
    # setuptools and venv to install it with pip offline.
    packages+=(python3-pandas python3-dask python3-distributed python3-setuptools python3-venv)
    # Its native reader (python/native/), built wherever these are; without
    # them the build leaves it out and the package reads through databases.
    packages+=(pybind11-dev python3-pybind11 python3-dev)
    # Browser tests: Debian's Chromium unless one is named by $CHROMIUM or on
    # PATH, and the emoji font that speedscope's toolbar shows in screenshots.
    command -v chromium >/dev/null || [ -x "${CHROMIUM:-}" ] || packages+=(chromium)
    packages+=(fonts-noto-color-emoji)
    command -v npm >/dev/null || packages+=(nodejs npm)
    npm_dirs+=("$root/tests/browser")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    if ! "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
        "${as_root[@]}" apt-get update
        "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
    fi
fi

# npm packages, exactly as locked, again only when a lock differs from the
# one last installed. No install scripts run: nothing beyond the locked
# packages (no browser build) is fetched.
for dir in "${npm_dirs[@]}"; do
    stamp=$dir/node_modules/.installed-package-lock.json
    if ! cmp -s "$dir/package-lock.json" "$stamp"; then
        echo "installing npm packages in $dir" >&2
        (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund >&2)
        cp "$dir/package-lock.json" "$stamp"
    fi
done
