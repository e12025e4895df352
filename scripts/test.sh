#!/usr/bin/env bash
# Sets up, builds under AddressSanitizer and UndefinedBehaviorSanitizer with
# warnings as errors, compiles the fuzz targets with clang, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# Line tables only (-g1): sanitizer reports keep their file and line, and the
# compile, most of this script's time, skips the full debug information. -O1,
# as the sanitizers' own guides suggest: reports stay exact, and the compile is
# shorter than at -O2 by more than the tests lose.
"$root/scripts/build.sh" "$root/build/asan" -DORTAVO_SANITIZE=ON -DORTAVO_BUILD_BENCH=OFF -DORTAVO_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# The fuzz targets are compiled with clang so that they keep building; running
# them is by hand (README), in build/fuzz. This check only compiles them, so
# it skips optimisation and debug information, in a folder of its own.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz-check" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 \
  -DORTAVO_FUZZ=ON -DORTAVO_WERROR=ON -DORTAVO_BUILD_QT=OFF -DORTAVO_BUILD_TESTS=OFF \
  -DORTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/fuzz-check" --target ortavo_fuzzers -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$root/build/asan"
ctest --output-on-failure -j"$(nproc)"
