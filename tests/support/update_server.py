"""Loopback HTTPS servers for the update tests.

Usage: update_server.py DIR

Makes a throw-away authority and two server certificates with openssl in
DIR (one for localhost, one for another name), then starts the servers
named in SERVERS, each on a free port of the first address "localhost"
resolves to. A server answers each request for PATH with the raw bytes of
DIR/NAME/PATH.http (status line, head and body exactly as written; a
missing file gives a 404), sent in small pieces, then closes the
connection. Every request head it read is appended to DIR/NAME/requests.log
as one JSON line {"raw": text}. Prints one JSON line {"ca", "ports"}, then
serves until its standard input ends.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

# The same throw-away authority and certificates as the mail servers'.
from smtp_server import make_certificates

SERVERS = {"primary": "good", "fallback": "good", "othername": "other"}
PIECE = 1024


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        got = conn.recv(4096)
        if not got:
            break
        data += got
    return data


def serve_one(conn, folder):
    try:
        head = read_head(conn)
        with open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(json.dumps({"raw": head.decode("latin-1")}) + "\n")
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        path = line[1].lstrip("/") if len(line) > 1 else ""
        file = os.path.join(folder, path + ".http")
        if path and "/" not in path and os.path.isfile(file):
            with open(file, "rb") as f:
                answer = f.read()
        else:
            answer = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        for i in range(0, len(answer), PIECE):
            conn.sendall(answer[i:i + PIECE])
            if len(answer) > 8 * PIECE:
                time.sleep(0.001)  # lets the client see the body in several chunks
        try:
            conn.unwrap()
        except (OSError, ssl.SSLError):
            pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def run(listener, ctx, folder):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve_one, args=(conn, folder), daemon=True).start()


def main():
    d = sys.argv[1]
    make_certificates(d)
    family, kind, proto, _, address = socket.getaddrinfo("localhost", 0, type=socket.SOCK_STREAM)[0]
    ports = {}
    for name, cert in SERVERS.items():
        folder = os.path.join(d, name)
        os.makedirs(folder, exist_ok=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(d, cert + ".pem"), os.path.join(d, cert + ".key"))
        listener = socket.socket(family, kind, proto)
        listener.bind(address)
        listener.listen(16)
        ports[name] = listener.getsockname()[1]
        threading.Thread(target=run, args=(listener, ctx, folder), daemon=True).start()
    print(json.dumps({"ca": os.path.join(d, "ca.pem"), "ports": ports}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
