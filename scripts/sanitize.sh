#!/usr/bin/env bash
# Builds and runs the C++ tests under the sanitizers, each in its own build
# folder (our own code instrumented, SQLCipher left plain):
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, every test, with
#               clang-14 (scripts/asan-build.sh): the fuzz targets are built
#               there too, and scripts/fuzz.sh runs them from it;
#   build-tsan  ThreadSanitizer, the tests that run work side by side: the
#               host with many requests in flight (and kills amid backups),
#               the worker frame, parallel unlocks and code entries, restores
#               with commands sent during them.
# A report from a test or from any zuvi-host it started fails the run; the
# reports stay in <build>/sanitizer-logs/.
#
#   scripts/sanitize.sh             both
#   scripts/sanitize.sh thread      only one of: address, thread
#   SANITIZE_JOBS=4 scripts/sanitize.sh   fewer jobs than processors
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
jobs=${SANITIZE_JOBS:-$(nproc)}

tsan_only='/tests/(app/(host|soak|bridge|crash)|vault/(vault_flow|vault_file|unlock|lockout)|backups/restore|documents/documents_rights)_test\.cpp$'

run_one() {
  local kind=$1 build=$2 sanitize=$3 only=$4
  if [ "$kind" = address ]; then
    scripts/asan-build.sh "$build"
  elif [ ! -f "$build/build.ninja" ]; then
    # -O1 with line tables only: readable reports for half the build time.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1" \
      -DCMAKE_CXX_FLAGS="-O1 -g1" -DZUVI_DESKTOP=OFF \
      -DZUVI_SANITIZE="$sanitize" -DZUVI_TEST_ONLY="$only" >/dev/null
  fi
  cmake --build "$build" --parallel "$jobs"

  local logs="$build/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  # Reports go to files as well as failing the process: a host a test started
  # may die without the test reading its exit status.
  local status=0
  ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:check_initialization_order=1:strict_init_order=1" \
  UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1" \
  TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$build" -E '^install_layout_test$' --output-on-failure --parallel "$jobs" \
      >"$build/ctest.log" 2>&1 || status=1
  tail -n 3 "$build/ctest.log"
  if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitize $kind: reports in $logs/"
    head -n 40 "$logs"/* || true
    status=1
  fi
  if [ $status -ne 0 ]; then
    grep -E 'Failed|\*\*\*' "$build/ctest.log" | head -n 40 || true
    echo "sanitize $kind: FAULT (log: $build/ctest.log)"
  else
    echo "sanitize $kind: clean"
  fi
  return $status
}

kinds=("${@:-address thread}")
status=0
for k in ${kinds[*]}; do
  case $k in
    address) run_one address "$tree/build-asan" address,undefined "" || status=1 ;;
    thread) run_one thread "$tree/build-tsan" thread "$tsan_only" || status=1 ;;
    *) echo "sanitize: no kind $k (address or thread)"; exit 2 ;;
  esac
done
exit $status
