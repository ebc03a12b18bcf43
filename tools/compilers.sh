# The compiler of every build the scripts configure (run, benchmarks, tests,
# fuzzing), so that what CI compiles is what users run: clang, which compiles
# this code in half GCC's time and whose precompiled headers pay. Sourced by
# those scripts; tools/setup.sh installs it.
compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
