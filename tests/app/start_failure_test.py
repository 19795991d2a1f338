#!/usr/bin/python3
"""A data folder the program cannot use: started as from the desktop's menu
(no terminal to read), the program says why in a French dialog naming the
folder, ends with status 101 once it is closed, keeps its line on standard
error, and leaves every file of the folder as it was.

Cases: a folder on a read-only tmpfs, one on a tmpfs without a free inode,
and one that belongs to another user (the program run as `nobody`, in a
session of its own, against a folder of root's).

Run as root, under dbus-run-session and `unshare --mount`, so the test's
mounts vanish with it; it starts its own X server.

usage: start_failure_test.py ZUVI_BIN
       start_failure_test.py --refusal ZUVI_BIN DATA_HOME   (the part run as nobody)
"""
import errno
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import accessible  # noqa: E402
from webdriver import Failure  # noqa: E402

APP_FOLDER = "app.talvero.zuvi"
TITLE = "Talvero Zuvi ne peut pas démarrer."
NOBODY = 65534


def program_env(data_home, **more):
    keep = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANGUAGE", "NO_AT_BRIDGE")}
    return dict(keep, LANG="C", XDG_DATA_HOME=data_home, **more)


def refusal(zuvi, data_home):
    """Starts the program on `data_home`, reads its dialog, closes it by its
    button and returns what was seen (a dict)."""
    program = subprocess.Popen([zuvi], env=program_env(data_home), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        try:
            dialog = accessible.window_with_role(("alert", "dialog"))
        except Failure:
            program.kill()
            _, err = program.communicate()
            raise Failure(f"no dialog; the program ended with {program.returncode}: {err.strip()}") from None
        seen = {
            "windows": [accessible.role(w) for w in accessible.windows()],
            "name": accessible.name(dialog),
            "labels": accessible.texts(dialog, ("label",)),
            "buttons": accessible.texts(dialog, ("push button",)),
        }
        [close] = [b for b in accessible.below(dialog, ("push button",))]
        accessible.press(close)
        _, err = program.communicate(timeout=30)
        seen["status"] = program.returncode
        seen["stderr"] = err
        return seen
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def snapshot(folder):
    """Every file and folder under `folder`: mode, owner, size, content, time."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for entry in [*dirs, *files, "."] if root == folder else [*dirs, *files]:
            path = os.path.normpath(os.path.join(root, entry))
            st = os.lstat(path)
            digest = ""
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            seen[os.path.relpath(path, folder)] = (st.st_mode, st.st_uid, st.st_size, st.st_mtime_ns, digest)
    return seen


def fill_store(data):
    """What a practice's folder holds (a store, its key file, a backup), without the lock file."""
    os.makedirs(os.path.join(data, "sauvegardes", "2026-12-16_090000_quotidienne"))
    for name, body in (("talvero.db", b"\x9c" * 4096), ("vault.json", b'{"version":1}'),
                       ("sauvegardes/2026-12-16_090000_quotidienne/talvero.db", b"\x17" * 512)):
        with open(os.path.join(data, name), "wb") as f:
            f.write(body)
    os.chmod(data, 0o700)


def mount_tmpfs(where, options):
    os.makedirs(where)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where], check=True)


def read_only(work):
    home = os.path.join(work, "ro")
    mount_tmpfs(home, "size=4m,mode=0755")
    fill_store(os.path.join(home, APP_FOLDER))
    subprocess.run(["mount", "-o", "remount,ro", home], check=True)
    return home


def full(work):
    home = os.path.join(work, "full")
    mount_tmpfs(home, "size=4m,nr_inodes=16,mode=0755")
    fill_store(os.path.join(home, APP_FOLDER))
    os.makedirs(os.path.join(home, "autre"))
    try:
        for n in range(64):
            open(os.path.join(home, "autre", str(n)), "w").close()
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    else:
        raise Failure("the tmpfs kept free inodes")
    return home


def check(case, data, seen, why, before, after):
    folder = os.path.join(data, APP_FOLDER)
    want_labels = [TITLE, f"Le dossier de données « {folder} » est inutilisable : {why}."]
    problems = []
    if seen["windows"] != ["alert"]:
        problems.append(f"windows {seen['windows']}, not the dialog alone")
    if seen["name"] != "Talvero Zuvi":
        problems.append(f"dialog named {seen['name']!r}")
    if seen["labels"] != want_labels:
        problems.append(f"dialog says {seen['labels']}")
    if seen["buttons"] != ["Fermer"]:
        problems.append(f"buttons {seen['buttons']}")
    if seen["status"] != 101:
        problems.append(f"status {seen['status']}")
    if f"échec de l'initialisation : {why}\n" not in seen["stderr"]:
        problems.append(f"standard error {seen['stderr']!r}")
    if before != after:
        problems.append(f"the folder changed: {before} -> {after}")
    if problems:
        raise Failure(f"{case}: " + "; ".join(problems))


def reachable_by_nobody(zuvi, work):
    """The program and this test where nobody may run them, whatever folder
    the checkout is in: the program linked (or copied) and the scripts copied
    into the test's folder, in the same layout."""
    here = os.path.dirname(os.path.abspath(__file__))
    own = os.path.join(work, "run")
    for folder in ("app", "support"):
        os.makedirs(os.path.join(own, folder))
    program = os.path.join(own, "zuvi")
    try:
        os.link(zuvi, program)
    except OSError:
        shutil.copy2(zuvi, program)
    for name in ("app/start_failure_test.py", "support/accessible.py", "support/webdriver.py"):
        shutil.copy(os.path.join(here, "..", name), os.path.join(own, name))
    for root, dirs, files in os.walk(own):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o755 if name == "zuvi" else 0o644)
    return program, os.path.join(own, "app", "start_failure_test.py")


def as_nobody(zuvi, work):
    """The folder is root's (0700); the program runs as nobody, with an X
    server and a session bus of nobody's, since root's accept no other user."""
    os.chmod(work, 0o711)
    data = os.path.join(work, "other")
    fill_store(os.path.join(data, APP_FOLDER))
    own = os.path.join(work, "nobody")
    os.makedirs(own)
    os.chown(own, NOBODY, NOBODY)
    os.chmod(own, 0o700)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": own, "XDG_RUNTIME_DIR": own,
           "XDG_CACHE_HOME": own, "LANG": "C", "TMPDIR": own}
    program, script = reachable_by_nobody(zuvi, work)
    before = snapshot(os.path.join(data, APP_FOLDER))
    run = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                          "dbus-run-session", "--", "/usr/bin/python3", script,
                          "--refusal", program, data], env=env, capture_output=True, text=True, timeout=120)
    lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
    if run.returncode != 0 or not lines:
        raise Failure(f"another user's folder: the part run as nobody failed:\n{run.stdout}\n{run.stderr}")
    return data, json.loads(lines[-1]), before


def main():
    display = accessible.Display()
    try:
        return run(sys.argv[1:])
    finally:
        display.close()


def run(args):
    if args[0] == "--refusal":
        try:
            print(json.dumps(refusal(args[1], args[2])))
        except Failure as failure:
            print(failure, file=sys.stderr)
            return 1
        return 0

    zuvi = os.path.abspath(args[0])
    work = tempfile.mkdtemp(prefix="zuvi-start-")
    mounts = []
    try:
        for case, make, why in (("read-only", read_only, "le disque est en lecture seule"),
                                ("full", full, "le disque est plein")):
            data = make(work)
            mounts.append(data)
            before = snapshot(os.path.join(data, APP_FOLDER))
            seen = refusal(zuvi, data)
            check(case, data, seen, why, before, snapshot(os.path.join(data, APP_FOLDER)))
        data, seen, before = as_nobody(zuvi, work)
        # The folder is made private first, which only its owner may do.
        check("another user's", data, seen, "le système refuse l'opération (le dossier appartient-il à un autre compte ?)", before,
              snapshot(os.path.join(data, APP_FOLDER)))
    except Failure as failure:
        print(f"start failure: {failure}", file=sys.stderr)
        return 1
    finally:
        for where in mounts:
            subprocess.run(["umount", where], check=False)
        subprocess.run(["rm", "-rf", work], check=False)
    print("start failure: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
