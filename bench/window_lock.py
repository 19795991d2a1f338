#!/usr/bin/python3
"""The lock and the unlock after it in the desktop window, for one or more
builds of the program alternated round by round. Run under Xvfb with a
session bus:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 \\
    bench/window_lock.py build/bin/zuvi-host ROUNDS build/bin/zuvi [OTHER/bin/zuvi ...]

Each round starts a build on its locked store and opens it (not timed),
then times two instants, each up to the first grab of the X screen from which
the picture stays as it is (window_start.py's "on screen"):
- lock: from the press of "Verrouiller maintenant" to the lock screen;
- unlock: from the Return after the opening code to the shell.
Buttons are pressed through the accessibility bus and keys typed through the
X server, as a user does; no WebDriver, whose session ends with the page's
process.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import accessible  # noqa: E402
from keyboard import key, type_text  # noqa: E402
from webdriver import APP_FOLDER, folder_free, make_store, wait_for  # noqa: E402
from window_start import CODE, Screen, now_ms, settle  # noqa: E402


def on_screen(act, drawn):
    """Milliseconds from `act` to the settled picture, once `drawn` holds."""
    screen = Screen()
    screen.start()
    started = now_ms()
    act()
    wait_for("the screen drawn", drawn)
    settle(screen, started)
    screen.finish()
    return screen.settled_since() - started


def shows(frame, role, name):
    return lambda: any(accessible.name(n) == name for n in accessible.below(frame, (role,)))


def one_round(zuvi, work):
    share = os.path.join(work, "share")
    env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
    program = subprocess.Popen([zuvi], env=dict(env, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache")),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        frame = accessible.window_with_role(("frame",))
        [wid] = wait_for("window main", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Talvero Zuvi$"], capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)

        def unlock():
            field = accessible.find(frame, "password text", "Code d'ouverture")
            accessible.focus(field)
            wait_for("the code's field focused", lambda: accessible.focused(field))
            type_text(CODE)
            wait_for("the code typed", lambda: len(field.get_text(0, -1)) == len(CODE))
            return on_screen(lambda: key("Return"),
                             shows(frame, "push button", "Verrouiller maintenant"))

        unlock()  # the first opening of the day makes its backup: not timed
        button = accessible.find(frame, "push button", "Verrouiller maintenant")
        lock = on_screen(lambda: accessible.press(button), shows(frame, "password text", "Code d'ouverture"))
        return {"lock": lock, "unlock": unlock()}
    finally:
        program.terminate()
        program.wait(timeout=30)
        wait_for("the program to end", lambda: folder_free(os.path.join(share, APP_FOLDER)))


def main():
    host_bin, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    works = [tempfile.mkdtemp(prefix="zuvi-lock-") for _ in builds]
    try:
        for work in works:
            make_store(host_bin, os.path.join(work, "share", APP_FOLDER), CODE).close()
        for zuvi, work in zip(builds, works):  # the start after installation, not measured
            one_round(zuvi, work)
        results = [[] for _ in builds]
        for _ in range(rounds):
            for i, (zuvi, work) in enumerate(zip(builds, works)):
                results[i].append(one_round(zuvi, work))
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)
    for zuvi, rows in zip(builds, results):
        line = [zuvi]
        for key in ("lock", "unlock"):
            runs = ", ".join(f"{r[key]:.0f}" for r in rows)
            line.append(f"{key} {statistics.median(r[key] for r in rows):.0f} ms (runs: {runs})")
        print("; ".join(line))


if __name__ == "__main__":
    main()
