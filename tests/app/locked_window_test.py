#!/usr/bin/python3
"""What the program's processes still hold once the store is locked, in the
real window under Xvfb and a private session bus.

A day typed through the window as a user types it: keys from the X server,
buttons pressed through the accessibility bus, nothing through WebDriver
(whose texts would pass through the program): the opening code, a patient
with a medical history, the mail account's password and "Tester l'envoi" to a
loopback SMTP server, a collaborator's provisional code, then that
collaborator's own code. Each lock shows the lock screen in a new web
process. After the last one the memory of every process of the program is
read through /proc/PID/mem and searched for each of those texts in UTF-8,
UTF-16LE and Latin-1: none in any of them (docs/architecture.md, "Memory").
Then the page still works in its new process: the store opens again and its
records read; a form left filled at a lock is told after the next opening; a
restore from the settings ends on the lock screen with its notice. No
replacement says the window was reloaded, nor counts as a page that ended:
the page killed right after one comes back.
The day runs under LANG=C, then under fr_FR.UTF-8.

usage: locked_window_test.py ZUVI_BIN ZUVI_HOST_BIN
"""
import json
import os
import secrets
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import accessible  # noqa: E402
from keyboard import key, type_text  # noqa: E402
from processes import family, web_processes  # noqa: E402
from webdriver import APP_FOLDER, Failure, make_store, offline_update_config, run_test, wait_for  # noqa: E402

SMTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "smtp_server.py")
FIELDS = ("entry", "password text", "text")
RELOADED = "La fenêtre a dû être rechargée"


# ---- the program's processes and their memory -------------------------------

PAGE = os.sysconf("SC_PAGE_SIZE")
SPAN = 512 * PAGE  # looked at, and read, as a whole
OVERLAP = 512  # longer than any needle: none is cut where a read ends


def readable(pid):
    """The process's memory that can hold data, a piece at a time: every
    readable mapping but the read-only ones of files (program and library
    code and constants), and of those only the spans that hold a page (WebKit
    reserves tens of GiB it never touches)."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read().splitlines()
    mem = os.open(f"/proc/{pid}/mem", os.O_RDONLY)
    pagemap = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    empty = bytes(SPAN // PAGE * 8)

    def read(start, end):
        try:
            return os.pread(mem, end - start, start)
        except OSError:
            return b""  # a guard page, or an area that went meanwhile

    try:
        for line in maps:
            fields = line.split(maxsplit=5)
            path = fields[5] if len(fields) > 5 else ""
            if fields[1][0] != "r" or path in ("[vvar]", "[vsyscall]") or ("w" not in fields[1] and path.startswith("/")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            run = None  # where the spans that hold pages, one after another, begin
            for at in range(start, end, SPAN):
                stop = min(at + SPAN, end)
                entries = os.pread(pagemap, (stop - at) // PAGE * 8, at // PAGE * 8)
                held = entries != empty[:len(entries)]
                if held and run is None:
                    run = at
                if run is not None and (not held or stop - run >= 64 << 20):
                    yield read(run, min((stop if held else at) + OVERLAP, end))
                    run = None
            if run is not None:
                yield read(run, end)
    finally:
        os.close(mem)
        os.close(pagemap)


CODECS = {"UTF-8": "utf-8", "UTF-16LE": "utf-16-le", "Latin-1": "latin-1"}


def needles(text):
    """{encoding: [its first and last 20 characters]}: a piece is as telling
    as the whole. Latin-1 only where it differs from UTF-8."""
    found = {}
    for encoding, codec in CODECS.items():
        pieces = [piece.encode(codec, errors="ignore") for piece in (text[:20], text[-20:])]
        if encoding == "Latin-1" and text.isascii():
            continue
        found[encoding] = pieces
    return found


def copies(program, texts):
    """{process: {what: count}}: for each text, the copies of it in each
    encoding (the more of its two pieces), added up."""
    wanted = {what: needles(text) for what, text in texts.items()}
    seen = {}
    for pid, name in family(program).items():
        hits = {(what, encoding, i): 0 for what, forms in wanted.items() for encoding, pieces in forms.items()
                for i in range(len(pieces))}
        for chunk in readable(pid):
            for what, encoding, i in hits:
                hits[(what, encoding, i)] += chunk.count(wanted[what][encoding][i])
        seen[f"{name} ({pid})"] = {
            what: sum(max(hits[(what, encoding, i)] for i in range(len(pieces))) for encoding, pieces in forms.items())
            for what, forms in wanted.items()}
    return seen


# ---- the window, as a user meets it --------------------------------------------

def label_of(node):
    return accessible.name(node).removesuffix(" *")


class Window:
    def __init__(self, zuvi, env, log_path, ca):
        self.log_path = log_path
        with open(log_path, "w") as log:
            # The SMTP test server's authority is taken only by a driven
            # instance; no driver attaches, so the page is used by hand.
            self.program = subprocess.Popen(
                [zuvi, "--automation", "--ca-file", ca, "--update-config", offline_update_config()],
                env=dict(env, ZUVI_TRACE_COMMANDS="1", ZUVI_TRACE_START="1"), stdout=log, stderr=subprocess.STDOUT)
        self.frame = accessible.window_with_role(("frame",))
        found = wait_for("window main", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Talvero Zuvi$"], capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=True)

    def answered(self, command):
        with open(self.log_path) as f:
            return sum(1 for line in f if line.startswith("zuvi-start: ") and line.split()[2:] == ["answered", command])

    def after(self, command, act):
        """Runs `act`, then waits until the native side has answered one more `command`."""
        before = self.answered(command)
        act()
        try:
            wait_for(f"{command} answered", lambda: self.answered(command) > before)
        except Failure as failure:
            raise Failure(f"{failure}\n--- the page reads: {self.texts()}") from None

    def node(self, roles, label):
        """The control of that role and name, on screen or further down the page (one on screen first)."""
        def drawn():
            found = [n for n in accessible.below(self.frame, roles) if label_of(n) == label]
            return next((n for n in found if accessible.showing(n)), found[0] if found else None)
        return wait_for(f"{label!r} drawn", drawn)

    def press(self, label):
        accessible.press(self.node(("push button",), label))

    def press_starting(self, start):
        """The button whose name begins with `start`; returns the rest of its name."""
        button = wait_for(f"a button {start!r}…", lambda: next(
            (n for n in accessible.below(self.frame, ("push button",)) if accessible.name(n).startswith(start)), None))
        accessible.press(button)
        return accessible.name(button).removeprefix(start)

    def fill(self, label, text):
        field = self.node(FIELDS, label)
        accessible.focus(field)
        # The page takes the focus on its own time: keys sent before go to the field before.
        wait_for(f"the focus in {label!r}", lambda: accessible.focused(field))
        key("ctrl+a")
        type_text(text)
        # Keys reach the page through the program, a press through the bus:
        # the form is sent once it holds every key (a password field, as dots).
        shown = text if accessible.role(field) != "password text" else "•" * len(text)
        try:
            wait_for(f"{label!r} filled", lambda: field.get_text(0, -1) == shown)
        except Failure as failure:
            raise Failure(f"{failure}: it reads {field.get_text(0, -1)!r}") from None

    def texts(self):
        """Every text drawn, as the accessibility bus reads it."""
        said = []
        for n in accessible.below(self.frame):
            try:
                said.append(n.get_text(0, -1))
            except Exception:  # not a text
                pass
        return " ".join(said)

    def unlock(self, code):
        self.fill("Code d'ouverture", code)
        self.after("practitioner_state", lambda: key("Return"))

    def lock(self):
        """"Verrouiller maintenant", then the lock screen drawn by a web process that is not the one before."""
        [before] = web_processes(self.program.pid)
        self.press("Verrouiller maintenant")
        wait_for("the lock screen in a new web process", lambda: web_processes(self.program.pid) not in ([], [before])
                 and self.node(("password text",), "Code d'ouverture"))
        if RELOADED in self.texts():
            raise Failure("the lock says the window was reloaded")
        return before

    def stop(self):
        self.program.terminate()
        try:
            self.program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()


# ---- the day -------------------------------------------------------------------

class SmtpServer:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.proc = subprocess.Popen(["/usr/bin/python3", SMTP_SERVER, folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        started = json.loads(self.proc.stdout.readline())
        self.ca, self.port = started["ca"], started["ports"]["starttls"]

    def received(self):
        folder = os.path.join(self.folder, "received")
        if not os.path.isdir(folder):
            return []
        return [json.load(open(os.path.join(folder, n))) for n in sorted(os.listdir(folder)) if n.endswith(".json")]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def day(zuvi, host_bin, work, env):
    t = secrets.token_hex(8)
    texts = {
        "opening code": f"Opaline-Kestrel-{t}-Vermillon",
        "provisional code": f"Grésil-Provisoire-{t}-Tamaris",
        "own code": f"Héliotrope-Camille-{t}-Saphir",
        "SMTP password": f"smtp-mot-de-passe-{t}-Quetzal",
        "medical history": f"Antécédents : lombalgie chronique depuis 2009, hernie discale L4-L5 opérée, "
                           f"asthme d'effort {t}, migraines cataméniales.",
    }
    data = os.path.join(env["XDG_DATA_HOME"], APP_FOLDER)
    smtp = SmtpServer(os.path.join(work, "smtp"))
    host = make_store(host_bin, data, texts["opening code"])
    # The account but its password, as the settings page would have stored it.
    host.ok("smtp_settings_set", {"input": {
        "host": "127.0.0.1", "port": str(smtp.port), "security": "starttls", "username": "cabinet@zuvi.test",
        "password": None, "clear_password": False, "from_name": "Cabinet Durand"}})
    host.ok("mail_settings_set", {"input": dict(host.ok("mail_settings_get"), mode="smtp")})
    host.close()

    w = Window(zuvi, env, os.path.join(work, "program.log"), smtp.ca)
    try:
        w.unlock(texts["opening code"])
        w.press("Nouveau patient")
        w.fill("Prénom", "Léa")
        w.fill("Nom", "Martin")
        w.after("patient_create", lambda: w.press("Enregistrer"))
        # Saved on its own once typed.
        w.after("patient_update", lambda: w.fill("Antécédents médicaux", texts["medical history"]))

        w.press("Réglages")
        w.press("E-mail")
        w.fill("Mot de passe « d'application »", texts["SMTP password"])
        w.after("smtp_settings_set", lambda: key("Tab"))
        w.after("mail_test", lambda: w.press("Tester l'envoi"))
        sent = [m["auth"]["password"] for m in smtp.received()]
        if sent != [texts["SMTP password"]]:
            raise Failure(f"the test mail went out with {sent}")

        w.press("Rempla & Collab")
        w.press("Ajouter un praticien")
        w.fill("Prénom", "Camille")
        w.fill("Nom", "Durand")
        w.fill("Initiales (2 à 4 lettres)", "CD")
        w.fill("Mot de passe provisoire", texts["provisional code"])
        w.after("practitioner_create", lambda: w.press("Créer le profil"))
        w.after("practitioner_confirm_rights", lambda: w.press("J'ai relu les droits : activer"))
        first = w.lock()

        w.unlock(texts["provisional code"])
        w.fill("Nouveau mot de passe (8 caractères au moins)", texts["own code"])
        w.fill("Nouveau mot de passe, une seconde fois", texts["own code"])
        w.after("practitioner_choose_code", lambda: w.press("Enregistrer mon mot de passe"))
        second = w.lock()

        time.sleep(3)  # read as an intruder would, a moment after the lock
        seen = copies(w.program.pid, texts)
        if first in family(w.program.pid) or second in family(w.program.pid):
            raise Failure("a web process that held the session is still there")
        found = [f"{process}: {what} {n}" for process, counts in seen.items() for what, n in counts.items() if n]
        if found:
            raise Failure("found after the lock:\n" + "\n".join(found))

        after_the_lock(w, texts)
    finally:
        w.stop()
        smtp.close()


def after_the_lock(w, texts):
    """The page in its new process: the store opens, its records read, the
    notes of a lock and a restore's notice reach the next page."""
    w.unlock(texts["opening code"])
    w.press_starting("Martin Léa")
    wait_for("the medical history shown", lambda: texts["medical history"] in w.texts())

    w.press("Réglages")
    w.press("Rempla & Collab")
    w.press("Ajouter un praticien")
    w.fill("Prénom", "Paul")
    w.lock()
    w.unlock(texts["opening code"])
    told = "« Nouveau praticien » était rempli mais pas encore enregistré : il n'a pas été gardé."
    wait_for("the note of the lock", lambda: told in w.texts())

    w.press("Réglages")
    w.press("Sauvegardes")
    stamp = w.press_starting("Restaurer la sauvegarde du ")
    w.fill("Code de cette sauvegarde", texts["opening code"])
    [before] = web_processes(w.program.pid)
    w.press("Remplacer mes données par cette sauvegarde")
    notice = f"La sauvegarde du {stamp} a été restaurée. Ouvrez-la avec le code qu'elle avait à cette date."
    wait_for("the restore's notice on a new page", lambda: web_processes(w.program.pid) not in ([], [before])
             and notice in w.texts())

    # That replacement was no end of the page: one that ends now is loaded again.
    [after] = web_processes(w.program.pid)
    os.kill(after, signal.SIGKILL)
    wait_for("the page loaded again", lambda: web_processes(w.program.pid) not in ([], [after])
             and RELOADED in w.texts())
    w.unlock(texts["opening code"])


def main():
    zuvi, host_bin = sys.argv[1], sys.argv[2]
    base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANGUAGE", "NO_AT_BRIDGE")}

    def both(work):
        for lang in ("C", "fr_FR.UTF-8"):
            folder = os.path.join(work, lang)
            os.makedirs(folder)
            day(zuvi, host_bin, folder, dict(base, LANG=lang, XDG_DATA_HOME=os.path.join(folder, "share"),
                                            XDG_CACHE_HOME=os.path.join(folder, "cache")))

    return run_test("locked window", both, ("C/program.log", "fr_FR.UTF-8/program.log"))


if __name__ == "__main__":
    sys.exit(main())
