#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the repository's
# .clang-format style, naming the places; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
