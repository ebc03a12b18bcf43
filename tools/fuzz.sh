#!/usr/bin/env bash
# Builds the handler fuzz target with clang and libFuzzer and runs it over a
# scratch copy of the seed corpus, with the ids of its world as a dictionary
# and inputs up to 256 KiB (requests of thousands of ids); extra arguments go
# to libFuzzer and win over these (for example -max_total_time=600). New
# inputs stay in the scratch directory; crashes, and inputs that broke an
# invariant of the store, are written to the current directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
source tools/compilers.sh
build=${BUILD_DIR:-build/fuzz}
cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Sanitize \
  -DDRUX_BUILD_TESTS=ON -DDRUX_BUILD_BENCH=OFF -DDRUX_FUZZ=ON >/dev/null
cmake --build "$build" --target handlers_fuzz --parallel 3
work=${FUZZ_WORK_DIR:-$build/fuzz_work}
mkdir -p "$work"
cp -n syncer/app/handlers/testing/fuzz_corpus/*.bin "$work"/ 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build"/syncer/app/handlers/handlers_fuzz "$work" -max_len=262144 \
  -dict=syncer/app/handlers/testing/fuzz.dict "$@"
