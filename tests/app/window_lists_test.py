#!/usr/bin/python3
"""A long list's ends reached by the keyboard in the window itself (WebKitGTK),
under an X server of its own and a private session bus: on the large practice's store
(build/bin/practice_store), Comptabilité › Frais holds about 1,800 rows drawn
a window at a time; End and Ctrl+End, pressed on the real window, bring its
last row into view, Home and Ctrl+Home its top.

usage: window_lists_test.py ZUVI_BIN PRACTICE_STORE
"""
import datetime
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import accessible  # noqa: E402
from webdriver import PRACTICE_CODE, Failure, practice_window, run_test, wait_for  # noqa: E402
from keyboard import key  # noqa: E402
from window_life_test import windows  # noqa: E402

# The list's size, and whether its last row is drawn inside the window.
LAST_ROW_SHOWN = """
const rows = document.querySelector(`ul[aria-label="${arguments[0]}"]`);
const size = Number(rows.firstElementChild.getAttribute('aria-setsize'));
const last = rows.querySelector(`li[aria-posinset="${size}"]`);
const box = last && last.getBoundingClientRect();
return box && box.top >= 0 && box.bottom <= window.innerHeight ? size : 0;
"""


def lists(zuvi, store_writer, work):
    server, wd, _ = practice_window(zuvi, store_writer, work)
    try:
        wd.unlock(PRACTICE_CODE)
        wd.script("arguments[0].click()", wd.button("Comptabilité"))
        frais = wd.until("the Frais tab", """
            const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === 'Frais');
            const real = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Régime réel'));
            if (real && !tab) real.click();
            return tab || null;
        """)
        wd.click(frais)
        name = f"Frais de {datetime.date.today().year}"
        size = int(wd.until("the expenses", """
            const first = document.querySelector(`ul[aria-label="${arguments[0]}"] > li`);
            return first && first.getAttribute('aria-setsize');
        """, name))
        if size < 1500:
            raise Failure(f"{size} expenses in the list")

        # The keys go to the real window, the focus on no control of the page.
        [wid] = wait_for("window main", lambda: windows("Talvero Zuvi"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=True)
        wd.script("document.activeElement && document.activeElement.blur()")
        at_top = "return window.scrollY === 0"
        for end, home in (("End", "Home"), ("ctrl+End", "ctrl+Home")):
            key(end)
            wd.until(f"{end}: the last row in view", LAST_ROW_SHOWN, name)
            key(home)
            wd.until(f"{home}: the top of the page", at_top)
            drawn = wd.script(f'return document.querySelectorAll(`ul[aria-label="{name}"] > li`).length')
            if drawn >= 100:
                raise Failure(f"{drawn} rows drawn after {home}")
    finally:
        server.stop()


def main():
    zuvi, store_writer = sys.argv[1], sys.argv[2]
    # An X server of its own: the keys sent reach this test's window alone.
    display = accessible.Display()
    try:
        return run_test("window lists", lambda work: lists(zuvi, store_writer, work), ("driver.log",))
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
