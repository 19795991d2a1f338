#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
for b in build/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_format=console
done
bench/host_memory.sh build/bin/zuvi-host
