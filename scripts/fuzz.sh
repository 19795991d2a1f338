#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in the build they share with the sanitizer run of
# the tests (scripts/asan-build.sh, build-asan), replays each target's
# committed corpus, then fuzzes each for a bounded time, all targets side by
# side.
#
#   scripts/fuzz.sh                      every target, 20 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh vault_json exchange_payload
#   FUZZ_BUILD=/tmp/f scripts/fuzz.sh    another build folder (default build-asan)
#   FUZZ_JOBS=4 scripts/fuzz.sh          fewer compile jobs (default: one per processor)
#
# Inputs found along the way go to <build>/corpus/<target>, never into the
# tree. A crash leaves its input in <build>/crashes/<target>/ and fails the
# run: fix the cause, then commit the input into fuzz/<target>/corpus/ so it
# is replayed from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
build=$(realpath -m "${FUZZ_BUILD:-build-asan}")
seconds="${FUZZ_SECONDS:-20}"

scripts/asan-build.sh "$build"
cmake --build "$build" --parallel "${FUZZ_JOBS:-$(nproc)}" --target fuzz-targets

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/*/; do
    name=$(basename "$dir")
    [ -f "fuzz/$name/$name.cpp" ] && targets+=("$name")
  done
fi

run_one() {
  local name=$1 scratch="$build/corpus/$1" crashes="$build/crashes/$1"
  mkdir -p "$scratch" "$crashes"
  # Runs in its crash folder: libFuzzer may leave other files where it runs.
  if (cd "$crashes" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$scratch" "$tree/fuzz/$name/corpus") \
      >"$build/fuzz-$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$') runs, no fault"
  else
    echo "fuzz $name: FAULT, input kept in $crashes/ (log: $build/fuzz-$name.log)"
    grep -m3 -E 'ERROR|broken promise|runtime error' "$build/fuzz-$name.log" || true
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  [ -f "fuzz/$t/$t.cpp" ] || { echo "fuzz: no target $t"; exit 2; }
  run_one "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
