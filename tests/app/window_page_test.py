#!/usr/bin/python3
"""The page stays in the window, under an X server and a session bus of its
own, LANG=C.

First the program is started alone and read through the accessibility bus:
the file fields of the settings and of a patient file are each one French
button, with no English of WebKit's file control anywhere on the bus; the
context menu, opened by the mouse and by the keyboard, offers nothing outside
a text field and only French editing items inside one, which work when chosen
by keys; once the page has been reloaded after its process ended (so that the
view has a page to go back to), a "Note générale" typed is followed at once
by the menu's last item chosen outside a text field and every key and mouse
button that reloads or navigates a browser: the page stays, says still that
it was reloaded, and stores the note; then the web process ends right after
the page sent a save (the trace shows it received): the save is stored.
Then the program is driven through WebKitWebDriver: the page's own reload, a
link and a form sent leave it where it is, and a note typed just before the
window loads another page is sent before the page goes.

usage: window_page_test.py ZUVI_BIN ZUVI_HOST_BIN
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import accessible  # noqa: E402
from keyboard import key, type_text  # noqa: E402
from webdriver import APP_FOLDER, Driver, DriverServer, Failure, Host, folder_free, make_store, run_test, wait_for  # noqa: E402
from window_life_test import kill_page, showing_buttons, start_alone, stop, windows  # noqa: E402

CODE = "la maree monte vite"  # typed through xdotool, which has no dead keys
RELOADED = "La fenêtre a dû être rechargée : le texte saisi dans les derniers instants est peut-être à saisir de nouveau."
TEXT_FIELD_MENU = ["Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner"]
# What WebKit's own file control reads on an English system.
ENGLISH = ("Choose File", "No file", "file selected", "Browse")
# Keys and mouse buttons that reload a browser's page or step in its history.
GOING = ("F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "alt+Left", "alt+Right", "BackSpace", "shift+BackSpace",
         "XF86Back", "XF86Forward", "XF86Reload", "XF86Refresh", "button8", "button9")


def store_with_patient(host_bin, data):
    host = make_store(host_bin, data, CODE)
    patient = host.ok("patient_create", {"input": {"first_name": "Jeanne", "last_name": "Martin"}})["id"]
    host.close()
    return patient


def stored_note(host_bin, data, patient):
    host = Host(host_bin, data)
    host.ok("vault_unlock", {"code": CODE})
    note = host.ok("patient_get", {"id": patient})["general_note"]
    host.close()
    return note


# ---- alone, read through the accessibility bus ---------------------------------

def no_menu():
    """True when no menu shows up within a moment (one shows within a tenth of a second here)."""
    try:
        accessible.menu_items(timeout=1.5)
    except Failure:
        return True
    return False


def file_fields_in_french(frame):
    """Each file field is one French button named by its label and described
    by the file chosen; nothing on the bus reads WebKit's English control."""
    fields = (("Réglages", "Migration", "Fichier d'échange (.talvero)"),
              ("Réglages", "Profil de facturation", "Image du cachet (PNG ou JPEG)"),
              ("Réglages", "Apparence", None),
              ("Patients", "Martin Jeanne", "Fichier (PDF, PNG ou JPEG, 8 Mo au plus)"))
    for menu, section, label in fields:
        accessible.press(accessible.find(frame, "push button", menu))
        accessible.press(wait_for(section, lambda: next(
            (b for b in accessible.below(frame, ("push button",)) if accessible.name(b).startswith(section)), None)))
        if label:
            button = accessible.find(frame, "push button", label)
            said = (accessible.description(button), accessible.focusable(button))
            if said != ("Aucun fichier choisi", True):
                raise Failure(f"the file field {label!r} reads {said}")
        else:
            accessible.find(frame, "push button", "Choisir une image")
        english = [f"{accessible.role(n)} {accessible.name(n)!r} {accessible.text(n)!r}"
                   for n in accessible.below(frame)
                   if any(w in " ".join((accessible.name(n), accessible.description(n), accessible.text(n)))
                          for w in ENGLISH)]
        if english:
            raise Failure(f"{section} reads English: {english}")
    # Opened from the keyboard, the document's field brings the program's chooser.
    accessible.focus(accessible.find(frame, "push button", "Fichier (PDF, PNG ou JPEG, 8 Mo au plus)"))
    key("space")
    chooser = accessible.window_with_role(("file chooser",))
    if (accessible.name(chooser), showing_buttons(chooser)) != ("Choisir un fichier", ["Annuler", "Ouvrir"]):
        raise Failure(f"the document's chooser reads {accessible.name(chooser)!r} {showing_buttons(chooser)}")
    accessible.press(accessible.find(chooser, "push button", "Annuler"))
    wait_for("the chooser closed", lambda: not accessible.showing(chooser))


def menus_edit_only(frame):
    """Outside a text field no menu opens, by the mouse or the keyboard; in
    one, the French editing items, which work when chosen by keys."""
    accessible.press(accessible.find(frame, "push button", "Patients"))
    x, y = accessible.centre(accessible.find(frame, "heading", "Patients"))
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
    if not no_menu():
        raise Failure(f"a right click on the heading opens {accessible.menu_items()}")
    accessible.focus(accessible.find(frame, "push button", "Agenda"))
    for keys in ("Menu", "shift+F10"):
        key(keys)
        if not no_menu():
            raise Failure(f"{keys} on a button opens {accessible.menu_items()}")
    search = wait_for("the search field", lambda: next(
        (e for e in accessible.below(frame, ("entry",)) if accessible.showing(e)), None))
    accessible.focus(search)
    type_text("Mar", delay=20)
    wait_for("the search typed", lambda: accessible.text(search) == "Mar")
    key("shift+F10")
    items = accessible.menu_items()
    if items != TEXT_FIELD_MENU:
        raise Failure(f"the text field's menu reads {items}")
    key("Up", "Return")  # the last item: "Tout sélectionner"
    wait_for("the text selected", lambda: accessible.selection(search) == (0, 3))
    key("shift+F10")
    accessible.menu_items()
    key("Down", "Return")  # the first item, now enabled: "Couper"
    wait_for("the text cut", lambda: accessible.text(search) == "")


def reload_notice(frame):
    """Whether the page says it was reloaded (the notice stands first in the page)."""
    return accessible.first(frame, lambda n: accessible.role(n) == "paragraph" and accessible.text(n) == RELOADED) is not None


def nothing_goes(frame, program, commands):
    """Once a reload has left a page behind: every road out of the page, then
    a note typed followed at once by the menu's last item outside a text
    field. The page stays, still says it was reloaded, and stores the note."""
    loads = commands().count("vault_status")
    kill_page(program.pid)
    wait_for("the page loaded again", lambda: commands().count("vault_status") == loads + 1
             and "practitioner_state" in commands()[-8:])
    reloaded_at = time.monotonic()
    frame = accessible.window_with_role(("frame",))
    wait_for("the reload said", lambda: reload_notice(frame))

    def stayed(after):
        time.sleep(1)
        if commands().count("vault_status") != loads + 1 or not reload_notice(frame):
            raise Failure(f"the page went after {after}")

    # The focus on no field (a click on the heading): the menu from the keyboard, its last item
    # chosen, and every key or mouse button that reloads a browser's page or steps in its history.
    x, y = accessible.centre(accessible.find(frame, "heading", "Patients"))
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    key("Menu")
    time.sleep(0.3)
    key("Up", "Return")
    for going in GOING:
        if going.startswith("button"):
            subprocess.run(["xdotool", "click", going[len("button"):]], check=True)
        else:
            key(going)
    stayed("the keys")

    accessible.press(wait_for("the patient", lambda: next(
        (b for b in accessible.below(frame, ("push button",)) if accessible.name(b).startswith("Martin Jeanne")), None)))
    note = wait_for("the note", lambda: next(
        (e for e in accessible.below(frame, ("text", "entry")) if accessible.name(e) == "Note générale"), None))
    heading = accessible.find(frame, "heading", "Jeanne Martin")
    accessible.focus(note)
    type_text("Douleur lombaire", delay=20)
    # A click may reach the page before keys WebKit still holds, and take the focus from the
    # field: the menu comes once the page shows the note (its save waits 700 ms after a key).
    wait_for("the note typed", lambda: accessible.text(note) == "Douleur lombaire")
    # At once, before the page sends its save: the menu outside a text field, its last item chosen.
    x, y = accessible.centre(heading)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
    time.sleep(0.3)
    key("Up", "Return")
    wait_for("the note sent", lambda: "patient_update" in commands())
    stayed("the menu")
    if accessible.text(note) != "Douleur lombaire":
        raise Failure(f"the note reads {accessible.text(note)!r}")
    return frame, note, reloaded_at


def ends_after_save_sent(frame, program, commands, note, reloaded_at):
    """The web process ends right after the page sent a save, the native side
    having received it: the save is stored all the same."""
    # A second end within 10 s of a reload is not reloaded.
    time.sleep(max(0.0, reloaded_at + 11 - time.monotonic()))
    sent = commands().count("patient_update")
    accessible.focus(note)
    key("End")
    type_text(" droite", delay=20)
    wait_for("the save received", lambda: commands().count("patient_update") > sent, timeout=10)
    loads = commands().count("vault_status")
    kill_page(program.pid)
    wait_for("the page loaded again", lambda: commands().count("vault_status") == loads + 1)


def alone(zuvi, host_bin, work, env):
    data = os.path.join(env["XDG_DATA_HOME"], APP_FOLDER)
    patient = store_with_patient(host_bin, data)
    program, commands = start_alone(zuvi, env, os.path.join(work, "alone.log"))
    try:
        [wid] = wait_for("window main", lambda: windows("Talvero Zuvi"))
        wait_for("the page's first command", lambda: commands() == ["vault_status"])
        frame = accessible.window_with_role(("frame",))
        accessible.focus(accessible.find(frame, "password text", "Code d'ouverture"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=True)
        type_text(CODE, delay=20)
        key("Return")
        wait_for("the shell", lambda: "practitioner_state" in commands())
        file_fields_in_french(frame)
        menus_edit_only(frame)
        frame, note, reloaded_at = nothing_goes(frame, program, commands)
        ends_after_save_sent(frame, program, commands, note, reloaded_at)
    finally:
        stop(program)
    typed = stored_note(host_bin, data, patient)
    if typed != "Douleur lombaire droite":
        raise Failure(f"the note stored reads {typed!r}")


# ---- driven through WebKitWebDriver ------------------------------------------

def loads_of(log_path):
    with open(log_path) as f:
        return sum(1 for line in f if line.strip() == "zuvi: command vault_status")


# Each asks the view to leave the page: a reload, a link followed, a form sent.
LEAVING = (
    "location.reload()",
    "const a = document.createElement('a'); a.href = '/index.html?lien'; document.body.append(a); a.click()",
    "const f = document.createElement('form'); f.action = '/index.html'; document.body.append(f); f.submit()",
)


def driven(zuvi, host_bin, work, env):
    data = os.path.join(env["XDG_DATA_HOME"], APP_FOLDER)
    patient = store_with_patient(host_bin, data)
    log_path = os.path.join(work, "driver.log")
    server = DriverServer(dict(env, ZUVI_TRACE_COMMANDS="1"), log_path)
    try:
        wd = Driver(server.port)
        wd.start(zuvi)
        wd.unlock(CODE)
        wd.script("window.zuviStayed = true")
        for leaving in LEAVING:
            loads = loads_of(log_path)
            wd.script(leaving)
            time.sleep(1.5)
            if loads_of(log_path) != loads or wd.script("return window.zuviStayed === true") is not True:
                raise Failure(f"the page went on {leaving}")

        # A note typed, and the window loads another page at once: the page sends it first.
        wd.click(wd.button("Martin Jeanne", prefix=True))
        wd.heading("Jeanne Martin")
        wd.type(wd.field("Note générale"), "Cervicalgie")
        wd.call("POST", "/url", {"url": "zuvi://app/index.html"})
        wd.heading("Patients")
    finally:
        server.stop()
    wait_for("the program to end", lambda: folder_free(data))
    typed = stored_note(host_bin, data, patient)
    if typed != "Cervicalgie":
        raise Failure(f"the note typed before the page went was not sent: {typed!r}")


def main():
    outside = accessible.in_private_session(sys.argv)
    if outside is not None:
        return outside
    zuvi, host_bin = sys.argv[1], sys.argv[2]
    # An X server of its own: the keys and clicks sent reach this test's window alone.
    display = accessible.Display()
    base = {k: v for k, v in os.environ.items()
            if not k.startswith("LC_") and k not in ("LANGUAGE", "NO_AT_BRIDGE")}

    def both(work):
        env = dict(base, LANG="C", XDG_CACHE_HOME=os.path.join(work, "cache"))
        alone(zuvi, host_bin, work, dict(env, XDG_DATA_HOME=os.path.join(work, "alone")))
        driven(zuvi, host_bin, work, dict(env, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "driven")))

    try:
        return run_test("window page", both, ("alone.log", "driver.log"))
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
