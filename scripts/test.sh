#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (CTest, with the
# window test under Xvfb) and the page's own tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

status=0
(cd ui && npm test --silent) || status=1
ctest --test-dir build --output-on-failure --parallel "$(nproc)" || status=1
exit $status
