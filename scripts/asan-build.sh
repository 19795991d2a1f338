#!/usr/bin/env bash
# Configures the one clang-14 build that serves both the AddressSanitizer +
# UndefinedBehaviorSanitizer run of the C++ tests (scripts/sanitize.sh) and
# the libFuzzer targets (scripts/fuzz.sh): our code instrumented, with the
# fuzzers' coverage, SQLCipher left plain. Builds nothing.
#
#   scripts/asan-build.sh DIR     configure DIR unless it is configured already
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
# A folder configured otherwise (an older gcc sanitizer build) starts over.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^ZUVI_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  # -O1 with line tables only: readable reports for half the build time.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DZUVI_DESKTOP=OFF \
    -DZUVI_SANITIZE=address,undefined -DZUVI_FUZZ=ON >/dev/null
fi
