#!/usr/bin/python3
"""The desktop program's own update, from the page to the restarted program.

The application is laid out with `cmake --install` into a temporary folder,
and the INSTALLED program is driven through WebKitWebDriver with loopback
HTTPS update servers (tests/support/update_server.py) and a minisign key of
this test: a store is created through the page, the banner finds the newer
version and its button installs it. Then: the program ended on its own with
status 0, the helper replaced the application folder with the package's
content and started the new folder's program again (it takes the data
folder's instance lock), and no download is left in the data folder.

The package is the same build laid out again (stripped), plus a marker file. The
restarted program is ended by the test at the end.

Run under Xvfb and a private session bus (see tests/CMakeLists.txt).

usage: update_window_test.py BUILD_DIR
"""
import base64
import ctypes
import json
import os
import shlex
import signal
import subprocess
import sys
import shutil
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver import APP_FOLDER, Driver, DriverServer, Failure, folder_free, wait_for  # noqa: E402

CODE = "la marée monte vite"
NEWER = "0.5.0"
MARKER = os.path.join("share", "talvero-zuvi-paquet-" + NEWER)
PR_SET_CHILD_SUBREAPER = 36
# Swapping and the restart of a whole WebKitGTK program take a while on a shared machine.
SLOW = 120.0


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def http_ok(body, kind="application/json"):
    return (f"HTTP/1.1 200 OK\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n").encode() + body


class UpdateServers:
    """update_server.py on a folder of its own: it makes the throw-away
    authority there and answers each path with the raw file written for it."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "update_server.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", script, folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("update_server.py did not start")
        self.info = json.loads(line)

    def url(self, server, path):
        return f"https://localhost:{self.info['ports'][server]}/{path}"

    def answer(self, server, path, raw):
        with open(os.path.join(self.folder, server, path + ".http"), "wb") as f:
            f.write(raw)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def running(program):
    """The processes running `program`, a path in this test's own folder, or
    any program of that folder's (a removed one too) when it ends with "/"."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe == program or (program.endswith("/") and exe.startswith(program)):
            found.append(int(pid))
    return found


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def end(pid):
    """Ends a process of this test's and, when it is our child, reaps it."""
    try:
        ours = parent_of(pid) == os.getpid()
        os.kill(pid, signal.SIGTERM)
        if ours:
            os.waitpid(pid, 0)
    except (OSError, ChildProcessError):
        pass


def make_feed(work, servers, build):
    """The package, its signature and the three documents the servers give."""
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    run("/usr/bin/minisign", "-G", "-W", "-p", os.path.join(keys, "key.pub"), "-s", os.path.join(keys, "key.sec"),
        stderr=subprocess.DEVNULL)
    pack = os.path.join(work, "pack")
    # Stripped, as a release is: the servers send it in small pieces.
    run("cmake", "--install", build, "--prefix", pack, "--strip")
    with open(os.path.join(pack, MARKER), "w") as f:
        f.write(NEWER + "\n")
    package = os.path.join(keys, "paquet.tar.gz")
    run("/bin/tar", "-C", pack, "-czf", package, ".")
    run("/usr/bin/minisign", "-S", "-s", os.path.join(keys, "key.sec"), "-m", package, "-x", package + ".minisig",
        "-t", f"timestamp:1 file:paquet version:{NEWER}", stderr=subprocess.DEVNULL)

    def b64(path):
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode()

    with open(package, "rb") as f:
        servers.answer("primary", "paquet", http_ok(f.read(), "application/gzip"))
    servers.answer("primary", "version.json", http_ok(json.dumps({"version": NEWER, "notes": "Corrections"}).encode()))
    feed = {"version": NEWER, "notes": "Corrections",
            "platforms": {"linux-x86_64": {"url": servers.url("primary", "paquet"),
                                           "signature": b64(package + ".minisig")}}}
    servers.answer("primary", "latest.json", http_ok(json.dumps(feed).encode()))
    config = os.path.join(work, "update.json")
    with open(config, "w") as f:
        json.dump({"endpoints": [servers.url("primary", "latest.json"), servers.url("fallback", "latest.json")],
                   "pubkey": b64(os.path.join(keys, "key.pub")),
                   "versionHosts": [f"localhost:{servers.info['ports']['primary']}"]}, f)
    return config


def drive(wd):
    """A new store through the page, then the update through its banner."""
    wd.heading("Protégez vos dossiers")
    wd.type(wd.field("Code d'ouverture"), CODE)
    wd.type(wd.field("Confirmer le code"), CODE)
    wd.click(wd.button("Créer mon coffre"))
    wd.heading("Votre clé de secours")
    wd.click(wd.field("J'ai noté ma clé de secours dans un endroit sûr"))
    wd.click(wd.button("Continuer"))

    banner = wd.until("the update banner", """
        return document.querySelector('section[aria-label="Mise à jour disponible"]');
    """)
    text = wd.script("return arguments[0].textContent", banner)
    if f"La version {NEWER} est disponible" not in text:
        raise Failure(f"the banner does not announce {NEWER}: {text!r}")
    wd.click(wd.button("Mettre à jour", within=banner))


def update(build, work):
    app = os.path.join(work, "app")
    program = os.path.join(app, "bin", "zuvi")
    share = os.path.join(work, "share")
    data = os.path.join(share, APP_FOLDER)
    status_file = os.path.join(work, "status")
    run("cmake", "--install", build, "--prefix", app)
    if not os.access(program, os.X_OK):
        raise Failure(f"no desktop program laid out in {app}")

    servers = UpdateServers(os.path.join(work, "servers"))
    try:
        config = make_feed(work, servers, build)
        # Another feed or authority only for a driven test run: a normal start
        # with them, or a driven one missing a value, stops before anything.
        env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1")
        for args in (["--update-config", config], ["--ca-file", servers.info["ca"]],
                     ["--update-config", config, "--ca-file", servers.info["ca"]],
                     ["--automation", "--update-config"], ["--automation", "--ca-file", ""]):
            refused = subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=60)
            if refused.returncode != 2 or "--automation" not in refused.stderr or os.path.exists(data):
                raise Failure(f"{args} not refused: status {refused.returncode}, {refused.stderr!r}")

        # The driver starts this wrapper, which runs the installed program and
        # keeps its exit status: the driver itself never tells it.
        wrapper = os.path.join(work, "zuvi-status.sh")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n{shlex.quote(program)} "$@"\necho $? > {shlex.quote(status_file)}\n')
        os.chmod(wrapper, 0o755)

        server = DriverServer(env, os.path.join(work, "driver.log"))
        try:
            wd = Driver(server.port)
            wd.start(wrapper, "--update-config", config, "--ca-file", servers.info["ca"])
            drive(wd)
            status = wait_for("the program to end", lambda: os.path.exists(status_file) and open(status_file).read(),
                              timeout=SLOW)
        finally:
            server.stop()
    finally:
        servers.stop()

    if status.strip() != "0":
        raise Failure(f"the program ended with status {status.strip()}")
    # The helper swapped the folder for the package's content...
    wait_for("the package's content in the application folder", lambda: os.path.exists(os.path.join(app, MARKER)),
             timeout=SLOW)
    # ...and started the new folder's program, which holds the data folder again.
    # The helper became the program (it replaces itself), orphaned when the
    # first program ended: so it is this subreaper's child now.
    [restarted] = wait_for("the restarted program", lambda: running(program), timeout=SLOW)
    if parent_of(restarted) != os.getpid():
        raise Failure(f"process {restarted} runs the new program but was not started by the helper")
    wait_for("the restarted program to take the data folder", lambda: not folder_free(data), timeout=SLOW)
    with open(f"/proc/{restarted}/cmdline", "rb") as f:
        args = f.read().split(b"\0")[1:-1]
    if args:
        raise Failure(f"the program was restarted with arguments {args}")
    # It cleans up before it restarts.
    for left in ("app.new", "app.old"):
        if os.path.exists(os.path.join(work, left)):
            raise Failure(f"the helper left {left} beside the application folder")
    left = [n for n in os.listdir(data) if n.startswith("mise-a-jour-")]
    if left:
        raise Failure(f"download left in the data folder: {left}")
    end(restarted)
    if not folder_free(data):
        raise Failure("the data folder is still held after the restarted program ended")


def main():
    build = sys.argv[1]
    # The helper outlives the program that started it, and what it restarts
    # must come back to us, not to init, so the test can see and end it.
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("update window test: cannot become a subreaper", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="zuvi-update-window-")
    try:
        update(build, work)
    except Failure as failure:
        print(f"update window test: {failure}", file=sys.stderr)
        log = os.path.join(work, "driver.log")
        if os.path.exists(log):
            print("--- driver.log:\n" + open(log).read()[-8000:], file=sys.stderr)
        return 1
    finally:
        # Whatever of ours still runs from the laid-out folders: a helper
        # first, or it would start the program again once that ends.
        for pid in running(os.path.join(work, "app", "bin", "talvero-zuvi-update")):
            end(pid)
        for pid in running(work + "/"):
            end(pid)
        shutil.rmtree(work, ignore_errors=True)
    print("update window test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
