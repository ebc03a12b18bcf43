#!/usr/bin/env bash
# Builds the program optimised, installs it under the build folder (the
# program finds its web folder beside its own bin/) and runs it; arguments go
# to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRUX_BUILD_TESTS=OFF \
  -DDRUX_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$build/install" >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null
exec "$build/install/bin/drux" "$@"
