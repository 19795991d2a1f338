"""The program's native controls as a screen reader meets them: its windows,
dialogs and menus read through the accessibility bus (AT-SPI, Debian's
gir1.2-atspi-2.0 with /usr/bin/python3's python3-gi). The program must run
without NO_AT_BRIDGE in the same session bus as the test. A wait that runs
out raises webdriver.Failure."""
import os
import subprocess

import gi

from webdriver import Failure, wait_for

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP_ID = "app.talvero.zuvi"


class Display:
    """An X server of the test's own, on a display number it picks itself
    (`-displayfd`): two tests that start at once never share one, as
    `xvfb-run -a` may let them. DISPLAY names it from then on."""

    def __init__(self, screen="1600x1000x24"):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", screen],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"
        os.environ.pop("XAUTHORITY", None)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=15)


def _children(node):
    try:
        return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c is not None]
    except GLib.Error:
        return []  # went away while it was read


def role(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def application(app_name=APP_ID):
    """The program's root on the bus, or None."""
    for app in _children(Atspi.get_desktop(0)):
        if name(app) == app_name:
            return app
    return None


def windows(app_name=APP_ID):
    """The program's top-level windows, dialogs and open menus."""
    app = application(app_name)
    return _children(app) if app else []


def below(node, wanted=None):
    """Every node under `node` (depth first), or those whose role is in `wanted`."""
    found, todo = [], list(_children(node))
    while todo:
        n = todo.pop(0)
        if wanted is None or role(n) in wanted:
            found.append(n)
        todo[:0] = _children(n)
    return found


def texts(node, wanted):
    """The names under `node` of the roles in `wanted` (all roles: None), in order, empty ones left out."""
    return [name(n) for n in below(node, wanted) if name(n)]


def find(node, wanted_role, wanted_name, timeout=30.0):
    """The first node under `node` of that role and name, once there is one."""
    return wait_for(f"{wanted_role} {wanted_name!r}", lambda: next(
        (n for n in below(node, (wanted_role,)) if name(n) == wanted_name), None), timeout)


def window_with_role(roles, app_name=APP_ID, timeout=30.0):
    """The first top-level window of one of the `roles` that is showing."""
    return wait_for(f"a window of role {roles}", lambda: next(
        (w for w in windows(app_name) if role(w) in roles and showing(w)), None), timeout)


def menu_items(app_name=APP_ID, timeout=30.0):
    """The names of the items of the menu shown, once one is."""
    def shown():
        for w in windows(app_name):
            for menu in [w, *below(w, ("menu", "popup menu"))]:
                if role(menu) in ("menu", "popup menu") and showing(menu):
                    items = [name(i) for i in below(menu, ("menu item", "check menu item", "radio menu item"))
                             if showing(i)]
                    if items:
                        return items
        return None
    return wait_for("a menu", shown, timeout)


def press(node):
    """The node's first action (a button's click). Waits for the program's
    answer: for what opens a dialog of its own (printing), focus the node and
    send a key instead."""
    node.do_action(0)


def focus(node):
    node.grab_focus()


def focused(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.FOCUSED)
    except GLib.Error:
        return False


def centre(node):
    """The node's middle, in screen pixels."""
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def rows(table):
    """The texts of each row of a table (a file chooser's list), by row."""
    return [texts(table.get_accessible_at(r, 0), None) or [name(table.get_accessible_at(r, 0))]
            for r in range(table.get_n_rows())]


def select_row(table, row):
    table.add_row_selection(row)
