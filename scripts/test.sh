#!/usr/bin/env bash
# Builds one preset (default, asan or tsan; default when none is named) and runs all its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
