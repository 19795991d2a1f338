#!/usr/bin/python3
"""The desktop program driven in its own WebKitGTK window through WebKitWebDriver.

Run under Xvfb and a private session bus (see tests/CMakeLists.txt). A store
with a billing profile and one patient is made first through zuvi-host on the
same data folder; then the window is driven: unlock with the code, the patient
list, a new consultation typed, an invoice issued from it, and its PDF drawn by
the page, written to the outbox and handed to the desktop's file manager
interface; the agenda's week shown whole, and appointments made there with
their time typed. Afterwards the host reopens the store
and finds what was typed.

usage: webdriver_smoke.py ZUVI_BIN ZUVI_HOST_BIN
"""
import glob
import os
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver import (APP_FOLDER, ELEMENT, Driver, DriverServer, Failure, Host, folder_free,  # noqa: E402
                       make_store, run_test, wait_for)  # noqa: E402

CODE = "la marée monte vite"
PATIENT_KEYS = [
    "first_name", "last_name", "date_of_birth", "sex", "phone", "email", "address_line", "postal_code", "city",
    "profession", "weight_kg", "height_cm", "emergency_contact_name", "emergency_contact_phone", "gp_name",
    "gp_first_name", "gp_phone", "gp_email", "history_medical", "history_surgical", "history_trauma",
    "history_family", "allergies", "current_treatments", "general_note",
]


def whole_pdf(pattern):
    for path in glob.glob(pattern):
        with open(path, "rb") as f:
            body = f.read()
        if body.startswith(b"%PDF-") and b"%%EOF" in body[-64:]:
            return path
    return None


def drive(wd, data):
    """The smoke path in the window; returns the invoice number."""
    # The lock screen, then the code typed into the real window.
    wd.heading("Talvero Zuvi")
    wd.type(wd.field("Code d'ouverture"), CODE)
    wd.click(wd.button("Ouvrir"))
    wd.heading("Patients")

    wd.click(wd.button("Nowak Łukasz", prefix=True))
    wd.heading("Łukasz Nowak")
    wd.click(wd.button("Nouvelle consultation"))
    wd.heading("Consultation")
    wd.type(wd.field("Motif"), "Lombalgie")
    wd.until("the consultation saved", """
        return [...document.querySelectorAll('[role=status]')].some((e) => e.textContent.includes('Enregistré automatiquement.'));
    """)

    wd.click(wd.button("Facturer cette consultation"))
    wd.type(wd.field("Acte"), "Consultation d'ostéopathie")
    wd.type(wd.field("Montant (€)"), "60")
    wd.click(wd.button("Émettre la facture"))
    card = wd.until("the issued invoice", "return document.querySelector('article[aria-label^=\"Facture N° \"]');")
    number = wd.script("return arguments[0].getAttribute('aria-label')", card)[len("Facture N° "):]

    # The page draws the PDF; the native side writes it to the outbox and hands it over.
    wd.click(wd.button("Télécharger le PDF", within=card))
    path = wait_for("the PDF in the outbox", lambda: whole_pdf(os.path.join(data, "envoi", "*", f"Facture-{number}.pdf")))
    text = subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", path, "-"], check=True,
                          capture_output=True, text=True).stdout
    lines = [" ".join(line.split()) for line in text.splitlines()]
    for wanted in (f"N° {number}", "TOTAL 60,00 €"):
        if not any(wanted in line for line in lines):
            raise Failure(f"the PDF lacks {wanted!r}:\n{text}")

    # The invoice list comes back through the window's bridge as text written by the store.
    wd.click(wd.button("Factures"))
    wd.heading("Factures")
    wd.until("the invoice in the list", """
        return [...document.querySelectorAll('article')].find((a) => a.getAttribute('aria-label') === arguments[0]) || null;
    """, f"Facture N° {number}")

    # The agenda's week is shown whole: no box of its own cuts the evening rows, the page scrolls.
    wd.click(wd.button("Agenda"))
    wd.heading("Agenda")
    slot = wd.until("a day column", "return document.querySelector('button[aria-label^=\"Créer un rendez-vous le \"]');")
    inner = wd.script("""
        const boxes = [];
        for (let a = arguments[0].parentElement; a && a !== document.body; a = a.parentElement) {
          if (a.scrollHeight > a.clientHeight + 1 && /auto|scroll|hidden|clip/.test(getComputedStyle(a).overflowY)) {
            boxes.push(`${a.className}: ${a.clientHeight} of ${a.scrollHeight} px`);
          }
        }
        return boxes;
    """, slot)
    if inner:
        raise Failure(f"the week is cut by a box of its own: {inner}")
    day = typed_times(wd)
    new_patient(wd)
    return number, path, day


# Times typed as digits alone or with "h", as WebKitGTK's own time control misread them ("1130" as 23:15).
TYPED_TIMES = (("1130", "11:30"), ("0945", "09:45"), ("930", "09:30"), ("14h15", "14:15"))


def typed_times(wd):
    """Appointments made with their time typed in "Heure"; a text that is no
    time is said so and sends nothing. Returns the day they were made on."""
    day = None
    for typed, time in (*TYPED_TIMES, ("25h", None)):
        wd.click(wd.button("Nouveau rendez-vous"))
        wd.until("the appointment dialog", "return document.querySelector('dialog[open]');")
        if day is None:
            shown = wd.script("return arguments[0].value", wd.field("Date"))
            day = "-".join(reversed(shown.split("/")))
        wd.type(wd.field("Patient"), "Nowak")
        wd.click(wd.until("the patient found", "return document.querySelector('ul[aria-label=\"Patients trouvés\"] button');"))
        hour = wd.field("Heure")
        wd.type(hour, typed)
        wd.click(wd.button("Créer le rendez-vous"))
        if time is None:
            wd.until("the time said to be no time, with the focus", """
                return document.activeElement === arguments[0] && [...document.querySelectorAll('[role=alert]')]
                  .some((e) => e.textContent.startsWith('Heure non reconnue'));
            """, hour)
            wd.click(wd.button("Fermer"))
            continue
        wd.until(f"the block of {typed!r} at {time}", """
            return [...document.querySelectorAll('button.agenda-block')]
              .some((b) => b.getAttribute('aria-label').startsWith(arguments[0]));
        """, f"Rendez-vous {time} Łukasz Nowak")
    return day


def text_drawn_in(wd, field):
    """Pixels of text the window drew in the left two thirds of a field (where
    its text stands), told from the field's own background."""
    left, top, right, bottom, width = wd.script("""
        const r = arguments[0].getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom, window.innerWidth];
    """, field)
    picture = wd.screenshot()
    scale = picture.width / width
    left, top, right, bottom = (round(v * scale) for v in (left, top, right, bottom))
    paper = picture.pixel(left + 4, (top + bottom) // 2)  # inside the border, before any text
    return picture.ink(left + 6, top + 4, left + (right - left) * 2 // 3, bottom - 4, paper)


def new_patient(wd):
    """A birth date typed as digits only; the empty field shows its pattern and no date."""
    wd.click(wd.button("Patients"))
    wd.click(wd.button("Nouveau patient"))
    wd.heading("Nouveau patient")
    birth = wd.field("Date de naissance")
    wd.script("document.activeElement.blur()")
    if wd.script("return arguments[0].value", birth) != "":
        raise Failure("the new patient's birth date is not empty")
    if not text_drawn_in(wd, birth):
        raise Failure("the empty date field shows nothing, not even what to type")
    wd.script("arguments[0].removeAttribute('placeholder')", birth)
    wait_for("the empty date field drawn without a date",
             lambda: text_drawn_in(wd, birth) == 0, timeout=5)
    wd.script("arguments[0].setAttribute('placeholder', 'jj/mm/aaaa')", birth)

    wd.type(wd.field("Prénom"), "Anne")
    wd.type(wd.field("Nom"), "Durand")
    # A day that does not exist is said so beside the field, and nothing is created:
    # the one click on "Enregistrer" reaches it and brings the focus back to the field.
    wd.type(birth, "31021980")
    wd.click(wd.button("Enregistrer"))
    wd.until("the birth date said to be no date, with the focus", """
        return document.activeElement === arguments[0] && [...document.querySelectorAll('[role=alert]')]
          .some((e) => e.textContent.startsWith('Date non reconnue'));
    """, birth)
    # Rubbed out key by key, as a user does, then the date as digits only.
    wd.call("POST", f"/element/{birth[ELEMENT]}/value", {"text": "\ue003" * 8 + "02041980"})
    wd.click(wd.button("Enregistrer"))
    wd.heading("Anne Durand")


def smoke(zuvi, host_bin, work):
    share = os.path.join(work, "share")
    data = os.path.join(share, APP_FOLDER)
    os.makedirs(share)

    host = make_store(host_bin, data, CODE)
    host.ok("billing_profile_set", {"input": {"practitioner_name": "Martin", "practitioner_first_name": "Anne"}})
    patient = dict.fromkeys(PATIENT_KEYS, "")
    patient.update(first_name="Łukasz", last_name="Nowak", city="Lyon")
    patient_id = host.ok("patient_create", {"input": patient})["id"]
    host.close()

    env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1")
    bus_log = os.path.join(work, "bus.log")
    with open(bus_log, "w") as out:
        monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.freedesktop.FileManager1'"],
                                   stdout=out, stderr=subprocess.STDOUT)
    server = DriverServer(env, os.path.join(work, "driver.log"))
    try:
        wd = Driver(server.port)
        wd.start(zuvi)
        number, path, day = drive(wd, data)
        uri = "file://" + urllib.request.pathname2url(path)
        wait_for("the file manager asked to show the PDF", lambda: uri in open(bus_log).read())
    finally:
        server.stop()
        monitor.terminate()
        monitor.wait()
    wait_for("the program to end", lambda: folder_free(data))

    # What was typed in the window is in the store.
    host = Host(host_bin, data)
    host.ok("vault_unlock", {"code": CODE})
    [consultation] = host.ok("consultation_list", {"patientId": patient_id})
    [invoice] = host.ok("invoice_list", {"patientId": None})
    [durand] = host.ok("patient_list", {"query": "Durand", "recent": False})
    times = sorted(a["start_time"] for a in host.ok("appointment_list", {"from": day, "to": day}))
    host.close()
    if times != sorted(time for _, time in TYPED_TIMES):
        raise Failure(f"the times typed {[typed for typed, _ in TYPED_TIMES]} were stored as {times}")
    if durand["date_of_birth"] != "1980-04-02":
        raise Failure(f"the birth date typed 02041980 was stored as {durand['date_of_birth']!r}")
    if consultation["reason"] != "Lombalgie":
        raise Failure(f"consultation not saved as typed: {consultation}")
    if (invoice["consultation_id"], invoice["amount_cents"], invoice["invoice_number"]) != \
            (consultation["id"], 6000, number):
        raise Failure(f"invoice not as issued: {invoice}")


def main():
    zuvi, host_bin = sys.argv[1], sys.argv[2]
    return run_test("webdriver smoke", lambda work: smoke(zuvi, host_bin, work), ("driver.log", "bus.log"))


if __name__ == "__main__":
    sys.exit(main())

