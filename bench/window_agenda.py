#!/usr/bin/env python3
"""The agenda's week in the desktop window itself (WebKitGTK, its own message
channel and painting), on the large practice's store of bench/page_lists.mjs:
the menu's "Agenda" and "Semaine suivante", each timed from its click's event
to the end of the frame that first shows a block, and the round trip of one
script message. Under Xvfb and a private session bus, as scripts/bench.sh runs it:

    bench/window_agenda.py ZUVI PRACTICE_STORE [ROUNDS]

Rounds alternate the two clicks; medians and the worst are printed in ms."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from webdriver import PRACTICE_CODE, folder_free, practice_window, wait_for  # noqa: E402

# In the page: the time of each click's event, and a watch that notes when a
# selector first matches and the frame that shows it has ended. WebKit has no
# task scheduler's priorities, so the frame's end is a message posted from its
# animation callbacks.
WATCH = """
window.__clickAt = 0;
addEventListener('click', (e) => (window.__clickAt = e.timeStamp), true);
window.__watch = (selector) => {
  const w = { shown: null };
  const observer = new MutationObserver(() => {
    if (w.shown !== null || !document.querySelector(selector)) return;
    w.shown = -1;
    observer.disconnect();
    requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = () => (w.shown = performance.now() - window.__clickAt);
      c.port2.postMessage(0);
    });
  });
  observer.observe(document.body, { subtree: true, childList: true });
  window.__watched = w;
};
return 1;
"""
ROUND_TRIP = """
return (async () => {
  const times = [];
  for (let i = 0; i < 21; i++) {
    const t = performance.now();
    JSON.parse(await window.webkit.messageHandlers.zuvi.postMessage(JSON.stringify({ cmd: 'app_info', args: {} })));
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[10];
})();
"""


def median(xs):
    s = sorted(xs)
    return s[len(s) // 2]


def main():
    zuvi, store_writer = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    work = tempfile.mkdtemp(prefix="zuvi-window-agenda-")
    server, wd, data = practice_window(zuvi, store_writer, work)
    try:
        # The page benchmark's window: 1200 × 800.
        wd.call("POST", "/window/rect", {"width": 1200, "height": 800})
        wd.unlock(PRACTICE_CODE)
        patients = "return document.body.textContent.includes('Derniers patients vus')"
        wd.until("the patient list", patients)
        wd.script(WATCH)
        print(f"window {wd.script('return [innerWidth, innerHeight]')}; script message round trip "
              f"{wd.script(ROUND_TRIP):.1f} ms")
        times = {"Agenda (this week)": [], 'Agenda › "Semaine suivante"': []}

        def timed(name, button):
            wd.script("window.__watch('.agenda-block'); return 1")
            wd.click(button)
            wd.until(name, "return window.__watched.shown > 0")
            times[name].append(wd.script("return window.__watched.shown"))

        for _ in range(rounds):
            wd.click(wd.button("Patients"))
            wd.until("the patient list", patients)
            time.sleep(0.8)
            timed("Agenda (this week)", wd.button("Agenda"))
            time.sleep(0.8)
            timed('Agenda › "Semaine suivante"',
                  wd.until("the next week's button", "return document.querySelector('button[aria-label=\"Semaine suivante\"]')"))
            time.sleep(0.5)
        for name, xs in times.items():
            print(f"{name}: shown {median(xs):.0f} (worst {max(xs):.0f}) over {len(xs)} rounds")
    finally:
        server.stop()
        wait_for("the program to end", lambda: folder_free(data))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
