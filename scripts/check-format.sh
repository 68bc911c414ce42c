#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the repository drifts from .clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . \( -name '*.cpp' -o -name '*.h' \) -not -path './build/*' -not -path '*/node_modules/*')
clang-format --dry-run --Werror "${files[@]}"
