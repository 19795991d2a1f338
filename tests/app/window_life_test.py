#!/usr/bin/python3
"""The real window around its page, under Xvfb and a private session bus.

First the program is driven through WebKitWebDriver under LANG=C, with an
icon of this test installed under the data home: the window's class is the
application id and it carries that icon; the page's language is French; a
settings text typed is kept by a close request made at once (read afterwards
through zuvi-host).
Then the program is started alone (a page that ends also ends a WebDriver
session, and WebDriver answers the page's file choosers itself), under LANG=C
and without any installed icon, and read through the accessibility bus: the
window carries the embedded mark; the store is unlocked from the keyboard; a
text field's context menu, the file chooser of the exchange import and the
page's confirmation and prompt speak French, the chooser offers the field's
file types only and their answers reach the page; the web process
is killed and the page comes back on the open store and answers (the commands
it sends are traced); a second web process killed right after is not
replaced, and a French dialog says so.
Last, on a French system (LANG=fr_FR.UTF-8), GTK's own print dialog, opened
for the recovery key of a new store, speaks French.

usage: window_life_test.py ZUVI_BIN ZUVI_HOST_BIN
"""
import base64
import ctypes
import ctypes.util
import os
import signal
import stat
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import accessible  # noqa: E402
from keyboard import key, type_text  # noqa: E402
from processes import web_processes  # noqa: E402
from webdriver import (APP_FOLDER, Driver, DriverServer, Failure, Host, folder_free, make_store,  # noqa: E402
                       run_test, wait_for)  # noqa: E402

CODE = "la marée monte vite"
PLAIN_CODE = "la maree monte vite"  # typed through xdotool, which has no dead keys
ENDED_AGAIN = "La fenêtre s'est arrêtée plusieurs fois de suite : fermez Talvero Zuvi puis rouvrez-le."
APP_ID = "app.talvero.zuvi"
ICON_PIXEL = 0xFF1E6B52  # ARGB of the test's own icon


# ---- the X server ------------------------------------------------------------

def windows(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                           capture_output=True, text=True).stdout.split()
    return [int(w) for w in found]


def prop(wid, name, fmt, shape):
    """One property read with xprop in `fmt`, printed by `shape` ($0, $1… its values)."""
    out = subprocess.run(["xprop", "-id", str(wid), "-notype", "-f", name, fmt, f" = {shape}\n", name],
                         capture_output=True, text=True).stdout
    return out.split(" = ", 1)[1].strip() if " = " in out else ""


def icon_head(wid):
    """Width, height and first pixel of the window's first icon; None without one."""
    values = prop(wid, "_NET_WM_ICON", "32c", "$0 $1 $2")
    return tuple(int(v) for v in values.split()) if values.count(" ") == 2 else None


def close_politely(wid):
    """What a window manager's close button sends: WM_DELETE_WINDOW (no manager runs here)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = wid
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def start_alone(zuvi, env, log_path):
    """The program started as a user starts it, its commands traced to `log_path`.
    It takes no update settings of a test's: a network of its own (loopback
    down) keeps the daily check of an unlock on this machine; unshare runs it
    in its place. Returns the process and a function that reads the names of
    the commands received so far."""
    with open(log_path, "w") as log:
        program = subprocess.Popen(["/usr/bin/unshare", "--net", "--", zuvi], env=dict(env, ZUVI_TRACE_COMMANDS="1"),
                                   stdout=log, stderr=subprocess.STDOUT)

    def commands():
        with open(log_path) as f:
            return [line.split()[-1] for line in f if line.startswith("zuvi: command ")]

    return program, commands


def kill_page(program):
    [web] = wait_for("one web process", lambda: web_processes(program) if len(web_processes(program)) == 1 else None)
    os.kill(web, signal.SIGKILL)
    return web


def solid_png(path, size, argb):
    """A square PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    pixel = bytes([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24])
    rows = b"".join(b"\0" + pixel * size for _ in range(size))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def identity(wid, icon_size, pixel=None):
    """The class docks match against the desktop entry, and the icon of that size (and first pixel)."""
    wm_class = prop(wid, "WM_CLASS", "8s", "$0 $1")
    if wm_class != f'"{APP_ID}" "{APP_ID}"':
        raise Failure(f"window class {wm_class}")
    head = icon_head(wid)
    if not head or head[:2] != icon_size or (pixel is not None and head[2] != pixel):
        raise Failure(f"window icon {head}, not {icon_size} {pixel}")


def private_only(data):
    """Under the usual umask, every folder the program and its web view made
    under the data folder is 0700 and every file 0600."""
    found = {os.path.join(top, n) for top, dirs, files in os.walk(data) for n in dirs + files}
    if not any("/webview/" in p for p in found):
        raise Failure("no web view storage under the data folder")
    loose = [f"{p} {stat.S_IMODE(os.lstat(p).st_mode):o}" for p in sorted(found | {data})
             if stat.S_IMODE(os.lstat(p).st_mode) != (0o700 if os.path.isdir(p) else 0o600)]
    if loose:
        raise Failure("open to other users:\n" + "\n".join(loose))


# ---- driven through WebKitWebDriver -----------------------------------------

def driven(zuvi, host_bin, work, env):
    share = env["XDG_DATA_HOME"]
    data = os.path.join(share, APP_FOLDER)
    solid_png(os.path.join(share, "icons", "hicolor", "48x48", "apps", f"{APP_ID}.png"), 48, ICON_PIXEL)
    make_store(host_bin, data, CODE).close()
    os.chmod(data, 0o755)  # as an earlier version or a hand may have left it

    server = DriverServer(env, os.path.join(work, "driver.log"))
    try:
        wd = Driver(server.port)
        wd.start(zuvi)
        [wid] = wait_for("window main", lambda: windows("Talvero Zuvi"))
        identity(wid, (48, 48), ICON_PIXEL)

        # The page speaks French under LANG=C: its language, and dates day first.
        spoken = wd.script("return [navigator.language, new Date(2026, 1, 3).toLocaleDateString()]")
        if spoken != ["fr-FR", "03/02/2026"]:
            raise Failure(f"page language {spoken}")

        wd.heading("Talvero Zuvi")
        wd.type(wd.field("Code d'ouverture"), CODE)
        wd.click(wd.button("Ouvrir"))
        wd.heading("Patients")

        # Typed, then the window closed at once: the page's save goes first.
        # The menu may still move as the shell learns its state: a click by the
        # page's own hand cannot land on a neighbour.
        wd.script("arguments[0].click()", wd.button("Réglages"))
        wd.script("arguments[0].click()", wd.button("Profil de facturation"))
        wd.type(wd.field("Mentions professionnelles (une par ligne, par exemple DU Sport et Nutrition)"),
                "Membre d'une association agréée")
        close_politely(wid)
        wait_for("the program to end", lambda: folder_free(data))
    finally:
        server.stop()
    private_only(data)

    host = Host(host_bin, data)
    host.ok("vault_unlock", {"code": CODE})
    mentions = host.ok("billing_profile_get")["title"]
    host.close()
    if mentions != "Membre d'une association agréée":
        raise Failure(f"the text typed before the close was lost: {mentions!r}")


# ---- alone: native controls in French, a page that keeps ending ---------------

# Files the exchange import's chooser lists (GTK's recent files, where it
# opens), with the type each was recorded with: the field takes .talvero and
# JSON files, in any case of the ending.
CHOICES = (("a.talvero", "text/plain"), ("b.txt", "text/plain"), ("c.json", "application/json"),
           ("D.TALVERO", "text/plain"))
TAKEN = ["D.TALVERO", "a.talvero", "c.json"]


def recent_files(share, folder):
    os.makedirs(folder)
    stamp = 'added="2026-01-02T09:00:00Z" modified="2026-01-02T09:00:00Z" visited="2026-01-02T09:00:00Z"'
    marks = []
    for file, mime in CHOICES:
        with open(os.path.join(folder, file), "w") as f:
            f.write("{}\n")
        marks.append(f'<bookmark href="file://{folder}/{file}" {stamp}><info><metadata owner="http://freedesktop.org">'
                     f'<mime:mime-type type="{mime}"/><bookmark:applications><bookmark:application name="test" '
                     f'exec="&apos;test %u&apos;" {stamp.split()[1]} count="1"/></bookmark:applications>'
                     '</metadata></info></bookmark>')
    with open(os.path.join(share, "recently-used.xbel"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<xbel version="1.0" '
                'xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" '
                'xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">' + "".join(marks) + "</xbel>\n")


def stop(program):
    program.terminate()
    try:
        program.wait(timeout=15)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()


def showing_buttons(node):
    return [accessible.name(b) for b in accessible.below(node, ("push button",))
            if accessible.showing(b) and accessible.name(b)]


def context_menu_in_french(frame):
    """A right click in a text field (the patient search): French items only."""
    field = wait_for("a text field", lambda: next(
        (e for e in accessible.below(frame, ("entry",)) if accessible.showing(e)), None))
    x, y = accessible.centre(field)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
    items = accessible.menu_items()
    key("Escape")
    if items != ["Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner"]:
        raise Failure(f"the text field's menu reads {items}")


def chooser_in_french(frame):
    """The exchange import's file chooser: French title and buttons, the
    field's types only; the file chosen is the field's."""
    accessible.press(accessible.find(frame, "push button", "Réglages"))
    accessible.press(accessible.find(frame, "push button", "Migration"))
    field = accessible.find(frame, "push button", "Fichier d'échange (.talvero)")
    if field.get_description() != "Aucun fichier choisi":
        raise Failure(f"the empty file field reads {field.get_description()!r}")
    accessible.focus(field)
    key("space")  # the field is reached and opened from the keyboard
    chooser = accessible.window_with_role(("file chooser",))
    seen = (accessible.name(chooser), showing_buttons(chooser), accessible.texts(chooser, ("combo box",)))
    if seen != ("Choisir un fichier", ["Annuler", "Ouvrir"], ["Fichiers acceptés (TALVERO, JSON)"]):
        raise Failure(f"the file chooser reads {seen}")
    [table] = accessible.below(chooser, ("table",))
    listed = wait_for("the recent files", lambda: accessible.rows(table) if len(accessible.rows(table)) >= 3 else None)
    names = sorted(n for row in listed for n in row if n in dict(CHOICES))
    if names != TAKEN:
        raise Failure(f"the chooser lists {names}, not {TAKEN}")
    accessible.select_row(table, next(i for i, row in enumerate(listed) if "a.talvero" in row))
    accessible.press(accessible.find(chooser, "push button", "Ouvrir"))
    wait_for("the chooser closed", lambda: chooser not in accessible.windows() or not accessible.showing(chooser))
    wait_for("the field names the file chosen", lambda: field.get_description() == "a.talvero")



def confirm_in_french(frame, commands):
    """The page's confirmation (a contact's deletion) in a French dialog whose
    answer reaches the page: cancelled, nothing is sent; confirmed, it is."""
    accessible.press(accessible.find(frame, "push button", "Carnet"))
    for answer, sent in (("Annuler", False), ("Valider", True)):
        # The page waits for the answer: its button is pressed from the keyboard.
        accessible.focus(accessible.find(frame, "push button", "Supprimer Cabinet Dupont"))
        key("Return")
        dialog = accessible.window_with_role(("alert",))
        said = (accessible.name(dialog), accessible.texts(dialog, ("label",)), showing_buttons(dialog))
        if said != ("Talvero Zuvi", ["Supprimer « Cabinet Dupont » du carnet ?"], ["Annuler", "Valider"]):
            raise Failure(f"the confirmation reads {said}")
        accessible.press(accessible.find(dialog, "push button", answer))
        if sent:
            wait_for("the deletion sent", lambda: "contact_delete" in commands())
        else:
            wait_for("the dialog closed", lambda: not accessible.showing(dialog))
            time.sleep(1)
            if "contact_delete" in commands():
                raise Failure("a cancelled confirmation deleted the contact")


def prompt_in_french(frame, commands):
    """The page's prompt (a document's new title) in a French dialog holding
    the current title; the text typed there is the page's answer."""
    accessible.press(accessible.find(frame, "push button", "Patients"))
    accessible.press(wait_for("the patient", lambda: next(
        (b for b in accessible.below(frame, ("push button",)) if accessible.name(b).startswith("Martin Jeanne")), None)))
    accessible.focus(accessible.find(frame, "push button", "Renommer Radio"))
    key("Return")
    dialog = accessible.window_with_role(("alert",))
    [entry] = [e for e in accessible.below(dialog, ("text",)) if accessible.showing(e)]
    said = (accessible.texts(dialog, ("label",)), entry.get_text(0, -1), showing_buttons(dialog))
    if said != (["Nouveau titre"], "Radio", ["Annuler", "Valider"]):
        raise Failure(f"the prompt reads {said}")
    accessible.focus(entry)
    key("ctrl+a")
    type_text("Radio du genou", delay=30)
    key("Return")
    wait_for("the new title sent", lambda: "document_rename" in commands())


def alone(zuvi, host_bin, work, env):
    data = os.path.join(env["XDG_DATA_HOME"], APP_FOLDER)
    host = make_store(host_bin, data, PLAIN_CODE)
    host.ok("contact_create", {"input": {"name": "Cabinet Dupont"}})
    patient = host.ok("patient_create", {"input": {"first_name": "Jeanne", "last_name": "Martin"}})["id"]
    pdf = base64.b64encode(b"%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n").decode()
    host.ok("document_add", {"patientId": patient, "input": {"title": "Radio", "data_base64": pdf}})
    host.close()
    recent_files(env["XDG_DATA_HOME"], os.path.join(work, "choix"))
    program, commands = start_alone(zuvi, env, os.path.join(work, "alone.log"))
    try:
        [wid] = wait_for("window main", lambda: windows("Talvero Zuvi"))
        identity(wid, (256, 256))  # the embedded mark
        wait_for("the page's first command", lambda: commands() == ["vault_status"])
        # The unlock field has the focus once the screen is drawn: the code typed
        # on the keyboard opens the shell. Keys sent before the first drawing are
        # lost, so a try that did not open it is made again.
        for _ in range(3):
            time.sleep(1)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=True)
            type_text(PLAIN_CODE, delay=30)
            key("Return")
            try:
                wait_for("the shell", lambda: "practitioner_state" in commands(), timeout=10)
                break
            except Failure:
                pass
        wait_for("the shell", lambda: "practitioner_state" in commands(), timeout=1)
        frame = accessible.window_with_role(("frame",))
        context_menu_in_french(frame)
        chooser_in_french(frame)
        confirm_in_french(frame, commands)
        prompt_in_french(frame, commands)

        # The page comes back on the store as it is (open): its status read, then the shell's.
        first = kill_page(program.pid)
        before = len(commands())
        wait_for("the page loaded again", lambda: commands()[before:][:1] == ["vault_status"]
                 and "practitioner_state" in commands()[before:])

        # Ended again within seconds: no third page, and a dialog beside the window.
        second = kill_page(program.pid)
        wait_for("the dialog", lambda: len(windows("Talvero Zuvi")) == 2)
        dialog = accessible.window_with_role(("alert",))
        said = (accessible.name(dialog), accessible.texts(dialog, ("label",)), showing_buttons(dialog))
        if said != ("Talvero Zuvi", [ENDED_AGAIN], ["Fermer"]):
            raise Failure(f"the dialog reads {said}")
        time.sleep(2)
        if [p for p in web_processes(program.pid) if p not in (first, second)]:
            raise Failure("the page was loaded a third time")
        if program.poll() is not None:
            raise Failure("the program ended")
    finally:
        stop(program)
    host = Host(host_bin, data)
    host.ok("vault_unlock", {"code": PLAIN_CODE})
    titles = [d["title"] for d in host.ok("document_list", {"patientId": patient})]
    host.close()
    if titles != ["Radio du genou"]:
        raise Failure(f"the title typed in the prompt was not kept: {titles}")


# ---- on a French system: GTK's print dialog ------------------------------------

def printing_in_french(zuvi, work, env):
    """A new store's recovery key printed: GTK's dialog follows the system's language."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "fr_FR.utf8" not in listed:
        raise Failure("no fr_FR.UTF-8 locale on this machine (scripts/setup.sh generates it)")
    with open(os.path.join(work, "printing.log"), "w") as log:
        program = subprocess.Popen([zuvi], env=dict(env, LANG="fr_FR.UTF-8"), stdout=log, stderr=subprocess.STDOUT)
    try:
        frame = accessible.window_with_role(("frame",))
        [wid] = wait_for("window main", lambda: windows("Talvero Zuvi"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=True)
        accessible.focus(accessible.find(frame, "password text", "Code d'ouverture"))
        for then in ("Tab", "Return"):
            type_text(PLAIN_CODE, delay=30)
            key(then)
        # The page waits for the print to end: its button is pressed from the keyboard.
        accessible.focus(accessible.find(frame, "push button", "Imprimer"))
        key("Return")
        dialog = accessible.window_with_role(("dialog",))
        seen = (accessible.name(dialog), showing_buttons(dialog),
                [accessible.name(t) for t in accessible.below(dialog, ("page tab",)) if accessible.showing(t)])
        if seen != ("Imprimer", ["Annuler", "Imprimer"], ["Général", "Mise en page"]):
            raise Failure(f"the print dialog reads {seen}")
        accessible.press(accessible.find(dialog, "push button", "Annuler"))
    finally:
        stop(program)


def main():
    zuvi, host_bin = sys.argv[1], sys.argv[2]
    os.umask(0o022)  # the usual one: what the program makes private, it makes so itself
    base = {k: v for k, v in os.environ.items()
            if not k.startswith("LC_") and k not in ("LANGUAGE", "NO_AT_BRIDGE")}

    def all_three(work):
        env = dict(base, LANG="C", XDG_CACHE_HOME=os.path.join(work, "cache"))
        driven(zuvi, host_bin, work, dict(env, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "driven")))
        alone(zuvi, host_bin, work, dict(env, XDG_DATA_HOME=os.path.join(work, "alone")))
        printing_in_french(zuvi, work, dict(env, XDG_DATA_HOME=os.path.join(work, "printing")))

    return run_test("window life", all_three, ("driver.log", "alone.log", "printing.log"))


if __name__ == "__main__":
    sys.exit(main())
