"""What the window smoke test and the start benchmark share: a host spoken to
line by line, WebKitWebDriver started on loopback, and a small W3C WebDriver
client that finds the page's elements by their visible names."""
import atexit
import base64
import fcntl
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C web element key
WAIT = 30.0  # generous: software rendering on a shared machine
APP_FOLDER = "app.talvero.zuvi"
# An element's name as a screen reader reads it: its label, or its text without the hidden parts.
NAME_OF = """(el) => {
  const copy = el.cloneNode(true);
  copy.querySelectorAll('[aria-hidden="true"]').forEach((n) => n.remove());
  return (el.getAttribute('aria-label') || copy.textContent).trim().replace(/\\s+/g, ' ');
}"""


class Failure(Exception):
    pass


_offline = {}


def offline_update_config():
    """Update settings whose servers are a loopback port bound and never
    listened on (it refuses every connection, and nothing else can take it
    while this process lives): what every program or host started here checks
    against unless the caller gives its own, so no test reaches beyond this
    machine."""
    if not _offline:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        at = f"127.0.0.1:{sock.getsockname()[1]}"
        folder = tempfile.mkdtemp(prefix="zuvi-updates-")
        atexit.register(shutil.rmtree, folder, True)
        path = os.path.join(folder, "update-offline.json")
        with open(path, "w") as f:
            json.dump({"endpoints": [f"https://{at}/latest.json"], "versionHosts": [at]}, f)
        _offline.update(socket=sock, path=path)
    return _offline["path"]


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    raise Failure(f"never happened: {what}")


def run_test(title, body, logs):
    """Runs body(work) in a fresh folder, removed afterwards; prints "title: ok",
    or the failure and the end of each of the `logs` (names in that folder).
    Returns the exit status."""
    work = tempfile.mkdtemp(prefix="zuvi-window-")
    try:
        body(work)
    except Failure as failure:
        print(f"{title}: {failure}", file=sys.stderr)
        for name in logs:
            if os.path.exists(os.path.join(work, name)):
                print(f"--- {name}:\n" + open(os.path.join(work, name)).read()[-8000:], file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{title}: ok")
    return 0


# ---- the store, through the host ---------------------------------------------

class Host:
    def __init__(self, binary, data_dir):
        self.proc = subprocess.Popen([binary, "--data-dir", data_dir, "--update-config", offline_update_config()],
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.next_id = 1

    def ok(self, cmd, args=None):
        ident = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            reply = json.loads(line)
            if reply.get("id") != ident:
                continue  # effects and events
            if "ok" not in reply:
                raise Failure(f"{cmd}: {reply}")
            return reply["ok"]
        raise Failure(f"{cmd}: the host ended: {self.proc.stderr.read()}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def make_store(host_bin, data_dir, code):
    """A new store on that folder, left locked. Returns the open host for more."""
    host = Host(host_bin, data_dir)
    host.ok("vault_create", {"code": code})
    host.ok("vault_confirm_create")
    return host


PRACTICE_CODE = "la marée monte vite"  # the opening code of practice_store's store (ui/e2e/lib/store.mjs)


def practice_window(zuvi, store_writer, work):
    """The large practice's store, written by `store_writer` (build/bin/practice_store)
    into a data folder under `work`, in the program's window driven by
    WebKitWebDriver, still locked. Returns the driver's server (to stop), the
    driver and the data folder."""
    share = os.path.join(work, "share")
    data = os.path.join(share, APP_FOLDER)
    os.makedirs(share)
    subprocess.run([store_writer, data, PRACTICE_CODE], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, XDG_DATA_HOME=share, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1")
    server = DriverServer(env, os.path.join(work, "driver.log"))
    try:
        wd = Driver(server.port)
        wd.start(zuvi)
    except BaseException:
        server.stop()
        raise
    return server, wd, data


def folder_free(data_dir):
    """True once no program holds the data folder's instance lock."""
    with open(os.path.join(data_dir, "instance.lock"), "a") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False


# ---- what the window drew ----------------------------------------------------

class Picture:
    """An 8-bit RGB or RGBA PNG, as WebDriver's screenshots are, read into rows of pixels."""

    def __init__(self, png):
        if png[:8] != b"\x89PNG\r\n\x1a\n":
            raise Failure("the screenshot is not a PNG")
        at, data = 8, b""
        while at < len(png):
            size, kind = struct.unpack(">I4s", png[at:at + 8])
            body = png[at + 8:at + 8 + size]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (2, 6) or interlace:
                    raise Failure(f"screenshot PNG of depth {depth}, colour {colour}, interlace {interlace}")
                self.channels = 4 if colour == 6 else 3
            elif kind == b"IDAT":
                data += body
            at += 12 + size
        self._raw, self._rows = zlib.decompress(data), []

    def _row(self, y):
        """Rows are unfiltered on demand, each from the one above it."""
        stride = self.width * self.channels
        while len(self._rows) <= y:
            n, step = len(self._rows), self.channels
            prior = self._rows[-1] if self._rows else bytearray(stride)
            kind, line = self._raw[n * (stride + 1)], bytearray(self._raw[n * (stride + 1) + 1:(n + 1) * (stride + 1)])
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = prior[i]
                c = prior[i - step] if i >= step else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 255
                elif kind == 2:
                    line[i] = (line[i] + b) & 255
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            self._rows.append(line)
        return self._rows[y]

    def pixel(self, x, y):
        at = x * self.channels
        return tuple(self._row(y)[at:at + 3])

    def ink(self, left, top, right, bottom, paper):
        """How many pixels of the box differ from the colour `paper` (text, a line)."""
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if max(abs(a - b) for a, b in zip(self.pixel(x, y), paper)) > 32)


# ---- WebKitWebDriver ---------------------------------------------------------

class DriverServer:
    """WebKitWebDriver on a free loopback port, in a process group of its own;
    the program it launches stays in that group and ends with it."""

    def __init__(self, env, log_path):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for("WebKitWebDriver listening", self._answers)

    def _answers(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=5):
                return True
        except OSError:
            return False

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise Failure(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def start(self, binary, *args):
        """Launches the program, which allows automation only with this flag,
        and takes the test-only `args` only with it; without "--update-config"
        among them it checks for updates on `offline_update_config()`."""
        if "--update-config" not in args:
            args = (*args, "--update-config", offline_update_config())
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def unlock(self, code):
        """Types the opening code on the unlock screen and waits for the patient list."""
        self.type(self.field("Code d'ouverture"), code)
        self.click(self.button("Ouvrir"))
        self.heading("Patients")

    def script(self, source, *args):
        source = source.replace("NAME(", "(" + NAME_OF + ")(")
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def until(self, what, source, *args):
        """Polls a script until it returns something; fails with `what` otherwise."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = self.script(source, *args)
            if found:
                return found
            time.sleep(0.1)
        page = self.script("return document.body ? document.body.innerText : ''")
        raise Failure(f"never found: {what}\n--- page text:\n{page}")

    def screenshot(self):
        return Picture(base64.b64decode(self.call("GET", "/screenshot")))

    def click(self, element):
        self.call("POST", f"/element/{element[ELEMENT]}/click", {})

    def type(self, element, text):
        self.call("POST", f"/element/{element[ELEMENT]}/clear", {})
        self.call("POST", f"/element/{element[ELEMENT]}/value", {"text": text})

    # The page's own names: headings, buttons by their text, fields by their label.
    def heading(self, name):
        return self.until(f"heading {name}", """
            return [...document.querySelectorAll('h1')].find((h) => NAME(h) === arguments[0]) || null;
        """, name)

    def button(self, name, within=None, prefix=False):
        return self.until(f"button {name}", """
            const [name, within, prefix] = arguments;
            return [...(within || document).querySelectorAll('button')].find((b) => {
              const t = NAME(b);
              return !b.disabled && (prefix ? t.startsWith(name) : t === name);
            }) || null;
        """, name, within, prefix)

    def field(self, label):
        # A required field's label ends with a star; a label names its control by `for` or by holding it.
        return self.until(f"field {label}", """
            const l = [...document.querySelectorAll('label')]
              .find((l) => l.textContent.trim().replace(/ \\*$/, '') === arguments[0]);
            return (l && l.control) || null;
        """, label)
