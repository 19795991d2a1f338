#!/usr/bin/python3
"""Start of the desktop program to the lock screen, and the resident memory of
all its processes, beside a bare WebKitGTK window showing a static page, in the
same run. Run under Xvfb with a session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
    bench/window_start.py build/bin/zuvi build/bin/zuvi-host build/bin/bare_webview [ROUNDS]

Two instants from the kernel's start of the process:
- first paint: the page's paint timing (first contentful paint). WebKit stamps
  the rendering update that holds the content, before that frame is painted
  and composited;
- on screen: the first grab of the X screen from which the picture stays what
  it is once the window has settled (a blinking caret aside). Under Xvfb the
  web process paints through Mesa's software rasteriser, whose shader compiles
  come after the first paint.
Each program keeps one data folder and one cache folder for the whole run and
starts once unmeasured before the rounds, as every start but the very first
does (page storage, Mesa's shader cache). Rounds alternate, so the machine's
load weighs on both alike.

The program is launched by WebKitWebDriver (its paint is read from the page's
paint timing), and once more directly in each round, as a user's launcher
does ("direct": no page timing then, only the settled picture and memory);
the bare window is launched directly and prints its own paint instant. Memory is read once both windows have settled: the sum of resident
sizes (shared pages counted in every process) and the sum of proportional
sizes (shared pages split), over the process and its descendants.
"""
import ctypes
import ctypes.util
import hashlib
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from webdriver import APP_FOLDER, Driver, DriverServer, folder_free, make_store, wait_for  # noqa: E402

CODE = "Bleu-Cobalt-42"
SETTLE = 3.0  # seconds after the first paint before memory is read, at least
QUIET = 1.5  # the screen unchanged this long counts as settled
TILE = 40  # pixels; a caret's blink changes one or two tiles


def now_ms():
    return time.clock_gettime(time.CLOCK_REALTIME) * 1000.0


def start_epoch_ms(pid):
    """When the kernel started the process, in milliseconds since the epoch.
    The boot instant is taken from the two clocks, not /proc/stat's btime,
    which is rounded down to the second and would add up to a second to
    every figure."""
    boot = time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_BOOTTIME)
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[19])  # field 22 of the whole line
    return (boot + ticks / os.sysconf("SC_CLK_TCK")) * 1000.0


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


# ---- the X screen ------------------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Grabs the X screen over and over on a thread of its own, keeping for
    each picture that differs from the one before the instant it was seen and
    a hash per tile."""

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        for name in ("XDisplayWidth", "XDisplayHeight"):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display")
        self.root = x.XDefaultRootWindow(self.display)
        self.width = x.XDisplayWidth(self.display, 0)
        self.height = x.XDisplayHeight(self.display, 0)
        self.seen = []  # (instant in ms, tile hashes)
        self.stop = threading.Event()
        self.thread = None

    def grab(self):
        image = self.x.XGetImage(self.display, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF, 2)
        im = image.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        line, bpp = im.bytes_per_line, im.bits_per_pixel // 8
        self.x.XFree(im.data)
        self.x.XFree(image)
        return data, line, bpp

    def tiles(self, data, line, bpp):
        out = []
        for top in range(0, self.height, TILE):
            rows = [data[y * line:(y + 1) * line] for y in range(top, min(top + TILE, self.height))]
            for left in range(0, self.width * bpp, TILE * bpp):
                h = hashlib.blake2b(digest_size=8)
                for row in rows:
                    h.update(row[left:left + TILE * bpp])
                out.append(h.digest())
        return out

    def _run(self):
        last = None
        while not self.stop.is_set():
            data, line, bpp = self.grab()
            seen = now_ms()  # the picture was on screen by the end of the grab
            whole = hashlib.blake2b(data, digest_size=16).digest()
            if whole != last:
                last = whole
                self.seen.append((seen, self.tiles(data, line, bpp)))
            time.sleep(0.005)

    def start(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join()

    def last_change(self):
        return self.seen[-1][0] if self.seen else 0.0

    def settled_since(self):
        """The first instant from which every picture is the last one but for
        at most two tiles."""
        if not self.seen:
            return None
        final = self.seen[-1][1]
        since = self.seen[-1][0]
        for at, tiles in reversed(self.seen):
            if sum(a != b for a, b in zip(tiles, final)) > 2:
                break
            since = at
        return since


def settle(screen, first_paint_at):
    """Waits until the screen has been still for QUIET seconds and SETTLE
    seconds have passed since the first paint (at most 20 s)."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        quiet = now_ms() - max(screen.last_change(), first_paint_at) >= QUIET * 1000
        if quiet and now_ms() - first_paint_at >= SETTLE * 1000:
            return
        time.sleep(0.1)


# ---- the two programs ----------------------------------------------------------

# The page's own timing, once it has painted; null before.
PAGE_TIMING = """
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    if (!fcp) return null;
    const nav = performance.getEntriesByType('navigation')[0];
    return JSON.stringify({ origin: performance.timeOrigin, nav: nav ? nav.toJSON() : null, fcp: fcp.startTime });
"""


def helper_processes(pid, started):
    """(ms from the start, name) of each process under pid."""
    found = []
    for p in descendants(pid)[1:]:
        try:
            found.append((start_epoch_ms(p) - started, os.path.basename(os.path.realpath(f"/proc/{p}/exe"))))
        except OSError:
            continue
    return found


def measured(pid, started, paint, screen):
    """Waits for the window to settle, then reads what a round gives."""
    helpers = helper_processes(pid, started)
    settle(screen, paint)
    rss, pss, count = memory_mib(pid)
    screen.finish()
    return {"paint": paint - started, "shown": screen.settled_since() - started, "rss": rss, "pss": pss,
            "processes": count, "started": started, "helpers": helpers}


def program_round(zuvi, work, extra_env=None):
    """One start of the program under WebKitWebDriver; the round also holds
    the page's timing and the lines the program wrote to standard error."""
    share = os.path.join(work, "share")
    env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1",
               **(extra_env or {}))
    log = os.path.join(work, "driver.log")
    screen = Screen()
    server = DriverServer(env, log)
    try:
        screen.start()
        wd = Driver(server.port)
        wd.start(zuvi)
        pid = wait_for("the program's process", lambda: next(
            (p for p in descendants(server.proc.pid) if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(zuvi)),
            None))
        wd.heading("Talvero Zuvi")
        page = json.loads(wd.until("the first contentful paint", PAGE_TIMING))
        result = measured(pid, start_epoch_ms(pid), page["origin"] + page["fcp"], screen)
        result["page"] = page
        with open(log) as f:
            result["log"] = f.read().splitlines()
        return result
    finally:
        screen.stop.set()
        server.stop()
        wait_for("the program to end", lambda: folder_free(os.path.join(share, APP_FOLDER)))


def launched_round(argv, env, pattern, missing, from_stderr=False):
    """One start of a program launched directly; the first line of its output
    that matches `pattern` gives the instant (ms since the epoch) the memory
    read is timed from."""
    screen = Screen()
    screen.start()
    pipe = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE} if from_stderr else \
        {"stdout": subprocess.PIPE, "stderr": subprocess.DEVNULL}
    proc = subprocess.Popen(argv, env=env, text=True, start_new_session=True, **pipe)
    out = proc.stderr if from_stderr else proc.stdout
    try:
        started = start_epoch_ms(proc.pid)
        for line in out:
            m = re.search(pattern, line)
            if m:
                threading.Thread(target=out.read, daemon=True).start()  # keeps the pipe drained
                return measured(proc.pid, started, float(m.group(1)), screen)
        raise SystemExit(missing)
    finally:
        screen.stop.set()
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()


def bare_round(bare, work):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "share"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               NO_AT_BRIDGE="1")
    return launched_round([bare], env, r"fcp ([0-9.]+)", "the bare window never painted")


def direct_round(zuvi, work):
    """One start of the program launched directly, as a user's launcher does:
    no driver, so no page timing; the instant its first command is answered
    stands in for the paint only to time the memory read, and the figure
    compared is the settled picture on the X screen."""
    share = os.path.join(work, "share")
    env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1",
               ZUVI_TRACE_START="1")
    try:
        return launched_round([zuvi], env, r"^zuvi-start: ([0-9.]+) answered vault_status",
                              "the program never asked for the store's state", from_stderr=True)
    finally:
        wait_for("the program to end", lambda: folder_free(os.path.join(share, APP_FOLDER)))


def prepare(host_bin):
    """A folder per program for the whole run, the program's with a locked store."""
    works = {name: tempfile.mkdtemp(prefix=f"zuvi-start-{name}-") for name in ("zuvi", "bare")}
    share = os.path.join(works["zuvi"], "share")
    os.makedirs(share)
    make_store(host_bin, os.path.join(share, APP_FOLDER), CODE).close()  # the program opens on the lock screen
    return works


def main():
    zuvi, host_bin, bare = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    works = prepare(host_bin)
    run = {"zuvi": lambda: program_round(zuvi, works["zuvi"]), "bare": lambda: bare_round(bare, works["bare"]),
           "direct": lambda: direct_round(zuvi, works["zuvi"])}
    try:
        for name in run:  # the start after installation, not measured
            run[name]()
        results = {"zuvi": [], "bare": [], "direct": []}
        for _ in range(rounds):
            for name in results:
                results[name].append(run[name]())
    finally:
        for work in works.values():
            shutil.rmtree(work, ignore_errors=True)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    def runs(name, key):
        return ", ".join(f"{r[key]:.0f}" for r in results[name])

    for name, rows in results.items():
        first = "vault_status answered" if name == "direct" else "first paint"
        print(f"{name}: {first} {median(name, 'paint'):.0f} ms (runs: {runs(name, 'paint')}); "
              f"on screen {median(name, 'shown'):.0f} ms (runs: {runs(name, 'shown')}); "
              f"memory over {rows[0]['processes']} processes: resident {median(name, 'rss'):.0f} MiB, "
              f"proportional {median(name, 'pss'):.0f} MiB")
    print(f"program/bare: first paint {median('zuvi', 'paint') / median('bare', 'paint'):.2f}, "
          f"on screen {median('zuvi', 'shown') / median('bare', 'shown'):.2f}; "
          f"resident {median('zuvi', 'rss') - median('bare', 'rss'):+.0f} MiB, "
          f"proportional {median('zuvi', 'pss') - median('bare', 'pss'):+.0f} MiB")
    print(f"launched directly/bare: on screen {median('direct', 'shown') / median('bare', 'shown'):.2f}; "
          f"resident {median('direct', 'rss') - median('bare', 'rss'):+.0f} MiB")


if __name__ == "__main__":
    main()
