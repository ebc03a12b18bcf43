#!/usr/bin/env bash
# Builds the benchmarks optimised with clang (tools/compilers.sh) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
source tools/compilers.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DDRUX_BUILD_TESTS=OFF -DDRUX_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
for b in "$build"/bench/*_bench; do "$b" "$@"; done
