#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (CTest, with the
# window test under Xvfb), the page's unit tests (Vitest) and its end-to-end
# tests (Chromium driving the built page against a real zuvi-host), then the
# C++ tests under the sanitizers (scripts/sanitize.sh) with the fuzz targets
# run for a bounded time in between (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

export ZUVI_ARTIFACTS="${ZUVI_ARTIFACTS:-$PWD/artifacts}"
status=0
(cd ui && npm test --silent) || status=1
(cd ui && ZUVI_HOST_BIN="$PWD/../build/bin/zuvi-host" ZUVI_UI_DIST="$PWD/../build/ui-dist" npm run e2e --silent) || status=1
ctest --test-dir build --output-on-failure --parallel "$(nproc)" || status=1
# Every C++ test under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan, clang, which also builds the fuzz targets), then the fuzz
# targets from that build, 20 s each, then the concurrent tests under
# ThreadSanitizer (build-tsan).
scripts/sanitize.sh address || status=1
scripts/fuzz.sh || status=1
scripts/sanitize.sh thread || status=1
exit $status
