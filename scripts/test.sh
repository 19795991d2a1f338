#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (CTest, with the
# window test under Xvfb), the page's unit tests (Vitest) and its end-to-end
# tests (Chromium driving the built page against a real zuvi-host), then the
# fuzz targets for a bounded time (scripts/fuzz.sh) and the C++ tests under
# the sanitizers (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

export ZUVI_ARTIFACTS="${ZUVI_ARTIFACTS:-$PWD/artifacts}"
status=0
(cd ui && npm test --silent) || status=1
(cd ui && ZUVI_HOST_BIN="$PWD/../build/bin/zuvi-host" ZUVI_UI_DIST="$PWD/../build/ui-dist" npm run e2e --silent) || status=1
ctest --test-dir build --output-on-failure --parallel "$(nproc)" || status=1
# The fuzz targets in their own build folder (build-fuzz), 20 s each.
scripts/fuzz.sh || status=1
# Every C++ test under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan), the concurrent ones under ThreadSanitizer (build-tsan).
scripts/sanitize.sh || status=1
exit $status
