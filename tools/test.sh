#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them all; then builds the engine's libraries and the tests that start
# threads with ThreadSanitizer and runs those. Both builds use clang, as the
# run and benchmark builds do (tools/compilers.sh), and fail on a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# No folder includes a layer it may not build on.
python3 tools/check_layers.py
source tools/compilers.sh
build=${BUILD_DIR:-build/sanitize}
cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Sanitize \
  -DDRUX_BUILD_TESTS=ON -DDRUX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

# Race checking. Generated code stays uninstrumented; death tests are left to
# the run above.
tsan_build=${TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan_build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Tsan \
  -DDRUX_BUILD_TESTS=ON -DDRUX_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_build" --target thread_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan_suppressions.txt}
ctest --test-dir "$tsan_build" --output-on-failure -j "$(nproc)" -L thread -E DeathTest "$@"
