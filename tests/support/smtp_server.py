"""Real SMTP servers on loopback for the SMTP tests (aiosmtpd).

Usage: /usr/bin/python3 smtp_server.py DIR

Makes a throw-away certificate authority and two server certificates with
openssl in DIR (one for 127.0.0.1, one for another name), starts one server
per kind of port on 127.0.0.1 and prints one line:
{"ca": PATH, "ports": {KIND: PORT, ...}}. Every message accepted is written,
decoded, to DIR/received/NNNN.json before the server answers the end of
DATA, so a client that saw its mail accepted finds the file. The servers
stop when standard input closes, or after LIFETIME seconds at the latest.
"""

import asyncio
import email
import email.policy
import email.utils
import hashlib
import json
import logging
import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult

LIFETIME = 600
HOSTNAME = "mail.zuvi.test"


def openssl(*args, cwd):
    subprocess.run(["/usr/bin/openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zuvi test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    for name, san in (("good", "IP:127.0.0.1,DNS:localhost"), ("other", "DNS:other.zuvi.test")):
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        openssl("req", "-new", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + name, cwd=d)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-out", name + ".pem", "-extfile", name + ".ext", cwd=d)


def server_context(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    return ctx


def decoded(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    attachments = []
    for part in msg.iter_attachments():
        content = part.get_payload(decode=True) or b""
        attachments.append({
            "filename": part.get_filename(),
            "type": part.get_content_type(),
            "disposition": part.get_content_disposition(),
            "encoding": part.get("Content-Transfer-Encoding", ""),
            "sha256": hashlib.sha256(content).hexdigest(),
            "size": len(content),
        })
    lines = raw.split(b"\r\n")
    return {
        "headers": [[k, str(v)] for k, v in msg.items()],
        "from": str(msg["from"] or ""),
        "from_address": email.utils.parseaddr(str(msg["from"] or ""))[1],
        "from_name": email.utils.parseaddr(str(msg["from"] or ""))[0],
        "to": str(msg["to"] or ""),
        "subject": str(msg["subject"] or ""),
        "date_epoch": int(email.utils.parsedate_to_datetime(msg["date"]).timestamp()) if msg["date"] else None,
        "message_id": str(msg["message-id"] or ""),
        "content_type": msg.get_content_type(),
        "parts": [p.get_content_type() for p in msg.walk()],
        "body": body.get_content() if body is not None else None,
        "attachments": attachments,
        "longest_line": max(len(line) for line in lines),
        "bare_lf": b"\n" in b"".join(lines),
    }


class Recorder:
    """Handler of one port: records, or refuses at the step its kind names."""

    def __init__(self, kind, outdir, counter):
        self.kind = kind
        self.outdir = outdir
        self.counter = counter

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.kind == "badrcpt":
            return "550 5.1.1 Destinataire inconnu"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.kind == "refused":
            return "554 5.6.0 Message refuse"
        record = decoded(envelope.content)
        record.update({
            "port": self.kind,
            "ehlo": session.host_name,
            "tls": session.ssl is not None or self.kind in IMPLICIT,
            "auth": session.auth_data,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
        })
        with self.counter["lock"]:
            self.counter["n"] += 1
            n = self.counter["n"]
        path = os.path.join(self.outdir, "%04d.json" % n)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
            f.write("\n")
        with open(os.path.join(self.outdir, "%04d.eml" % n), "wb") as f:
            f.write(envelope.content)
        os.replace(path + ".tmp", path)
        return "250 2.0.0 OK"

    async def auth_XZUVI(self, server, args):
        return AuthResult(success=False, handled=False)


def authenticator(kind):
    def check(server, session, envelope, mechanism, data):
        if kind == "badlogin":
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data={
            "mechanism": mechanism,
            "login": data.login.decode("utf-8", "replace"),
            "password": data.password.decode("utf-8", "replace"),
        })
    return check


# kind: (certificate or None, implicit TLS, SMTP options)
IMPLICIT = {"ssl", "wrongname_ssl", "ssl_noauth"}
PORTS = {
    "starttls": ("good", False, {"require_starttls": True}),
    "ssl": ("good", True, {"auth_require_tls": False}),
    "plain": (None, False, {"auth_require_tls": False}),
    "wrongname": ("other", False, {"require_starttls": True}),
    "wrongname_ssl": ("other", True, {"auth_require_tls": False}),
    "badlogin": ("good", False, {"require_starttls": True}),
    "badrcpt": ("good", False, {"require_starttls": True}),
    "refused": ("good", False, {"require_starttls": True}),
    # AUTH is announced, but with no mechanism the client knows.
    "nomech": ("good", False, {"require_starttls": True, "auth_exclude_mechanism": ["PLAIN", "LOGIN"]}),
    # Implicit TLS where AUTH is never announced (only offered after STARTTLS).
    "ssl_noauth": ("good", True, {"auth_require_tls": True}),
}


class Silent(asyncio.Protocol):
    """Accepts the connection and never says a word."""

    def connection_made(self, transport):
        self.transport = transport


async def serve(d, stop):
    loop = asyncio.get_running_loop()
    outdir = os.path.join(d, "received")
    os.makedirs(outdir, exist_ok=True)
    counter = {"n": 0, "lock": threading.Lock()}
    servers, ports = [], {}
    for kind, (cert, implicit, options) in PORTS.items():
        ctx = server_context(d, cert) if cert else None

        def factory(kind=kind, ctx=ctx, implicit=implicit, options=options):
            return SMTP(Recorder(kind, outdir, counter), hostname=HOSTNAME,
                        tls_context=None if implicit else ctx,
                        authenticator=authenticator(kind), loop=loop, **options)

        srv = await loop.create_server(factory, "127.0.0.1", 0, ssl=ctx if implicit else None)
        servers.append(srv)
        ports[kind] = srv.sockets[0].getsockname()[1]
    silent = await loop.create_server(Silent, "127.0.0.1", 0)
    servers.append(silent)
    ports["silent"] = silent.sockets[0].getsockname()[1]
    # Bound but not listening: every connection is refused.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    ports["closed"] = closed.getsockname()[1]

    sys.stdout.write(json.dumps({"ca": os.path.join(d, "ca.pem"), "ports": ports}) + "\n")
    sys.stdout.flush()
    try:
        await asyncio.wait_for(stop.wait(), LIFETIME)
    except asyncio.TimeoutError:
        pass
    for srv in servers:
        srv.close()
    closed.close()


def main():
    d = sys.argv[1]
    # Refused handshakes are what several ports are for: no tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    make_certificates(d)
    loop = asyncio.new_event_loop()
    loop.set_exception_handler(lambda loop, context: None)
    asyncio.set_event_loop(loop)
    stop = asyncio.Event()

    def watch_stdin():
        sys.stdin.buffer.read()  # returns at end of input
        loop.call_soon_threadsafe(stop.set)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_until_complete(serve(d, stop))


if __name__ == "__main__":
    main()
