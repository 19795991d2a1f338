#!/usr/bin/env bash
# Installs what is missing, builds, and starts Talvero Zuvi.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/bin/zuvi "$@"
