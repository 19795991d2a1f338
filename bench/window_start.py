#!/usr/bin/python3
"""Start of the desktop program to the lock screen's first paint, and the
resident memory of all its processes, beside a bare WebKitGTK window showing a
static page, in the same run. Run under Xvfb with a session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
    bench/window_start.py build/bin/zuvi build/bin/zuvi-host build/bin/bare_webview [ROUNDS]

The program is launched by WebKitWebDriver (the lock screen's paint is read
from the page's paint timing); the bare window is launched directly and prints
its own paint instant. Both starts are the kernel's start time of the process.
Memory is read once the page has painted and both windows have settled: the
sum of resident sizes (shared pages counted in every process) and the sum of
proportional sizes (shared pages split), over the process and its descendants.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from webdriver import APP_FOLDER, Driver, DriverServer, folder_free, make_store, wait_for  # noqa: E402

CODE = "Bleu-Cobalt-42"
SETTLE = 3.0  # seconds after the first paint before memory is read


def start_epoch_ms(pid):
    """When the kernel started the process, in milliseconds since the epoch."""
    with open("/proc/stat") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[19])  # field 22 of the whole line
    return (btime + ticks / os.sysconf("SC_CLK_TCK")) * 1000.0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_mib(root):
    """(resident sum, proportional sum, process count) over the tree."""
    rss = pss = 0
    pids = descendants(root)
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    return rss / 1024.0, pss / 1024.0, len(pids)


def program_round(zuvi, host_bin, work):
    share = os.path.join(work, "share")
    data = os.path.join(share, APP_FOLDER)
    os.makedirs(share)
    make_store(host_bin, data, CODE).close()  # so the program opens on the lock screen
    env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1")
    server = DriverServer(env, os.path.join(work, "driver.log"))
    try:
        wd = Driver(server.port)
        wd.start(zuvi)
        pid = wait_for("the program's process", lambda: next(
            (p for p in descendants(server.proc.pid) if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(zuvi)),
            None))
        wd.heading("Talvero Zuvi")
        paint = wd.until("the first contentful paint", """
            const e = performance.getEntriesByName('first-contentful-paint')[0];
            return e ? performance.timeOrigin + e.startTime : null;
        """)
        started = start_epoch_ms(pid)
        time.sleep(SETTLE)
        return (paint - started,) + memory_mib(pid)
    finally:
        server.stop()
        wait_for("the program to end", lambda: folder_free(data))


def bare_round(bare, work):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "share"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               NO_AT_BRIDGE="1")
    proc = subprocess.Popen([bare], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        started = start_epoch_ms(proc.pid)
        for line in proc.stdout:
            m = re.search(r"fcp ([0-9.]+)", line)
            if m:
                paint = float(m.group(1))
                break
        else:
            raise SystemExit("the bare window never painted")
        time.sleep(SETTLE)
        return (paint - started,) + memory_mib(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()


def main():
    zuvi, host_bin, bare = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    results = {"zuvi": [], "bare": []}
    for _ in range(rounds):  # alternated, so the machine's load weighs on both alike
        for name in results:
            work = tempfile.mkdtemp(prefix="zuvi-start-")
            try:
                results[name].append(program_round(zuvi, host_bin, work) if name == "zuvi" else bare_round(bare, work))
            finally:
                shutil.rmtree(work, ignore_errors=True)
    for name, rows in results.items():
        paint = statistics.median(r[0] for r in rows)
        rss = statistics.median(r[1] for r in rows)
        pss = statistics.median(r[2] for r in rows)
        print(f"{name}: start to first paint {paint:.0f} ms (runs: {', '.join(f'{r[0]:.0f}' for r in rows)}); "
              f"memory over {rows[0][3]} processes: resident {rss:.0f} MiB, proportional {pss:.0f} MiB")
    z, b = (statistics.median(r[0] for r in results[k]) for k in ("zuvi", "bare"))
    print(f"start ratio program/bare: {z / b:.2f}")


if __name__ == "__main__":
    main()
