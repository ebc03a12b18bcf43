#!/usr/bin/env bash
# Builds the program optimised with clang (tools/compilers.sh), installs it
# under the build folder (bin/Drux finds its resources in share/drux beside
# bin/) and runs it; arguments go to the program. Without a graphical session
# it stops before building.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set); Drux needs one to show its windows" >&2
  exit 1
fi
bash tools/setup.sh
source tools/compilers.sh
build=${BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DDRUX_BUILD_TESTS=OFF -DDRUX_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/$build/install" >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null
exec "$build/install/bin/Drux" "$@"
