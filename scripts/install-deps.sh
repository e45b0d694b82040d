#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is
# missing. Safe to run again: it does nothing when everything is in place.
set -euo pipefail

packages=(
    cmake make g++ binutils pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libcli11-dev jq clang-format git
    libsimdjson-dev libsqlite3-dev sqlite3 libjudy-dev time
    clang libclang-rt-14-dev lld
)

# The castrelay_trace Python package: pandas and Dask for its frames, setuptools
# and venv to install it with pip offline.
packages+=(python3-pandas python3-dask python3-distributed python3-setuptools python3-venv)

# Browser tests: Debian's Chromium unless one is named by $CHROMIUM or on
# PATH, the emoji font that speedscope's toolbar shows in screenshots, and
# Node.js only where there is none (a machine may carry its own build).
command -v chromium >/dev/null || [ -x "${CHROMIUM:-}" ] || packages+=(chromium)
packages+=(fonts-noto-color-emoji)
command -v npm >/dev/null || packages+=(nodejs npm)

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
# one last installed: the browser tests' and the chart library that the html
# report inlines. No install scripts run: nothing beyond the locked packages
# (no browser build) is fetched.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/tests/browser" "$root/tools/qm-json/report"; do
    stamp=$dir/node_modules/.installed-package-lock.json
    if ! cmp -s "$dir/package-lock.json" "$stamp"; then
        echo "installing npm packages in $dir" >&2
        (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund >&2)
        cp "$dir/package-lock.json" "$stamp"
    fi
done
