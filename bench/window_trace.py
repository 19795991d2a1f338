#!/usr/bin/python3
"""One start of the desktop program to the lock screen, step by step, beside
one start of the bare WebKitGTK window, in milliseconds from the kernel's start
of each process. Run under Xvfb with a session bus, like window_start.py:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
    bench/window_trace.py build/bin/zuvi build/bin/zuvi-host build/bin/bare_webview

The program's own steps come from ZUVI_TRACE_START (main, GTK ready, the
application activated, the store set up, the window shown, each file served,
each command received and answered), the page's from its navigation and paint
timing, the helper processes' from the kernel, the last from the X screen.
Each program starts once unmeasured first, as in window_start.py.
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_start import bare_round, prepare, program_round  # noqa: E402


def steps_of(name, round_):
    steps = [(0.0, f"process {name}"), (round_["paint"], "page: first contentful paint"),
             (round_["shown"], "on screen: the settled picture")]
    steps += [(at, f"process {helper}") for at, helper in round_["helpers"]]
    started = round_["started"]
    for line in round_.get("log", []):
        m = re.match(r"zuvi-start: ([0-9.]+) (.*)", line)
        if m:
            steps.append((float(m.group(1)) - started, m.group(2).replace("zuvi://app", "")))
    page = round_.get("page")
    if page and page["nav"]:
        for key in ("fetchStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd"):
            steps.append((page["origin"] + page["nav"][key] - started, f"page: {key}"))
    return sorted(steps)


def main():
    zuvi, host_bin, bare = sys.argv[1:4]
    works = prepare(host_bin)
    trace = {"ZUVI_TRACE_START": "1"}
    try:
        program_round(zuvi, works["zuvi"], trace)
        bare_round(bare, works["bare"])
        rounds = {"zuvi": program_round(zuvi, works["zuvi"], trace), "bare_webview": bare_round(bare, works["bare"])}
    finally:
        for work in works.values():
            shutil.rmtree(work, ignore_errors=True)
    for name, round_ in rounds.items():
        print(f"== {name}")
        for at, step in steps_of(name, round_):
            print(f"{at:8.1f} ms  {step}")


if __name__ == "__main__":
    main()
