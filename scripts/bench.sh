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
# The page's screens on a large practice's store, in Chromium.
if [ -x /usr/bin/chromium ] && [ -d build/ui-dist ]; then
  node bench/page_lists.mjs --rounds 3
fi
# The desktop program's start and memory beside a bare WebKitGTK window, under Xvfb.
if [ -x build/bin/zuvi ] && [ -x build/bin/bare_webview ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/window_start.py build/bin/zuvi build/bin/zuvi-host build/bin/bare_webview
fi
# The agenda's week of that store in the desktop window itself, under Xvfb.
if [ -x build/bin/zuvi ] && [ -x build/bin/practice_store ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bench/window_agenda.py build/bin/zuvi build/bin/practice_store
fi
# The lock and the unlock after it in the desktop window, under Xvfb.
if [ -x build/bin/zuvi ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    /usr/bin/python3 bench/window_lock.py build/bin/zuvi-host 5 build/bin/zuvi
fi
