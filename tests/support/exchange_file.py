#!/usr/bin/python3
"""An exchange file reader and writer of its own, built from the byte layout
alone (Argon2id from argon2-cffi, AES-256-GCM from cryptography), to check
the host's files and to hand it files it did not write.

  exchange_file.py open FILE PASSPHRASE OUT
      decrypts FILE; writes to OUT a JSON object: the payload text and
      whether the envelope, rebuilt from its values, equals FILE byte for byte.
  exchange_file.py craft DIR PASSPHRASE
      writes DIR/<case>.talvero for each case of CASES.
  exchange_file.py largest FILE PASSPHRASE
      writes FILE: 2,000 patients with long notes, sealed (Argon2id with the
      file's usual parameters) to just under the 32 MiB an import reads.
"""
import base64
import json
import os
import sys
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

FORMAT = "talvero-echange"


def derive(passphrase, salt, m, t, p):
    secret = unicodedata.normalize("NFC", passphrase).encode("utf-8")
    return hash_secret_raw(secret, salt, time_cost=t, memory_cost=m, parallelism=p, hash_len=32,
                           type=Type.ID, version=19)


def associated(fmt, version, kdf):
    return "|".join([fmt, str(version), kdf["alg"], str(kdf["m"]), str(kdf["t"]), str(kdf["p"]),
                     kdf["salt"]]).encode("utf-8")


def b64(raw):
    return base64.b64encode(raw).decode("ascii")


def indented(env):
    k = env["kdf"]
    lines = [
        "{",
        '  "format": %s,' % json.dumps(env["format"]),
        '  "version": %d,' % env["version"],
        '  "kdf": {',
        '    "alg": %s,' % json.dumps(k["alg"]),
        '    "m": %d,' % k["m"],
        '    "t": %d,' % k["t"],
        '    "p": %d,' % k["p"],
        '    "salt": %s' % json.dumps(k["salt"]),
        "  },",
        '  "nonce": %s,' % json.dumps(env["nonce"]),
        '  "data": %s' % json.dumps(env["data"]),
        "}",
    ]
    return "\n".join(lines).encode("utf-8")


def open_file(path, passphrase, out):
    raw = open(path, "rb").read()
    env = json.loads(raw.decode("utf-8"))
    kdf = env["kdf"]
    key = derive(passphrase, base64.b64decode(kdf["salt"], validate=True), kdf["m"], kdf["t"], kdf["p"])
    plain = AESGCM(key).decrypt(base64.b64decode(env["nonce"], validate=True),
                                base64.b64decode(env["data"], validate=True),
                                associated(env["format"], env["version"], kdf))
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"payload": plain.decode("utf-8"), "rebuilt": indented(env) == raw,
                   "salt_bytes": len(base64.b64decode(kdf["salt"])),
                   "nonce_bytes": len(base64.b64decode(env["nonce"]))}, f, ensure_ascii=False)


def seal(plaintext, passphrase, version=1, t=3, ad=None):
    salt, nonce = os.urandom(16), os.urandom(12)
    kdf = {"alg": "argon2id", "m": 65536, "t": t, "p": 1, "salt": b64(salt)}
    key = derive(passphrase, salt, 65536, t, 1)
    data = AESGCM(key).encrypt(nonce, plaintext, associated(FORMAT, version, kdf) if ad is None else ad)
    return {"format": FORMAT, "version": version, "kdf": kdf, "nonce": b64(nonce), "data": b64(data)}


# A payload written by another program: members in another order, an
# unknown member, multi-line addresses, a template repeated.
GOOD = {
    "patients": [
        {"ref": "a", "first_name": "Zoe\u0301", "last_name": "Roy", "date_of_birth": "1991-05-06",
         "weight_kg": 58, "phone": "06 12 34 56 78"},
        {"ref": "b", "first_name": "  ", "last_name": ""},
    ],
    "consultations": [
        {"patient_ref": "a", "consultation_date": "2026-02-01", "reason": "Entorse", "status": "draft"},
        {"patient_ref": "b", "consultation_date": "2026-02-01", "reason": "Entorse"},
    ],
    "contacts": [
        {"first_name": "Rose", "last_name": "Petit", "address": "4 quai Z\r\nEscalier 2\n13002 Marseille",
         "website": "rose.example.org"},
    ],
    "templates": [
        {"category": "advice", "shortcut": "/Glace", "content": "Glace 10 minutes"},
        {"category": "advice", "shortcut": "glace", "content": "Glace 10 minutes"},
    ],
    "invoices": [],
    "billing_profile": None,
    "source": "un autre logiciel \u00e9crit ailleurs, nom plus long que quarante caract\u00e8res",
    "exported_at": "2026-02-02",
    "unknown_member": [1, 2],
}


def craft(folder, passphrase):
    good = json.dumps(GOOD, ensure_ascii=False, separators=(",", ":")).encode("utf-8")

    def write(name, text):
        with open(os.path.join(folder, name + ".talvero"), "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)

    env = seal(good, passphrase)
    # Any layout and member order, an extra member ignored, trailing white space.
    reordered = {"data": env["data"], "nonce": env["nonce"], "extra": True,
                 "kdf": dict(reversed(list(env["kdf"].items()))), "version": 1, "format": FORMAT}
    write("good", json.dumps(reordered) + " \r\n\t")
    write("good-indented-t4", indented(seal(good, passphrase, t=4)))

    write("duplicate-payload-member", indented(seal(b'{"source":"x","source":"y"}', passphrase)))
    write("list-element-not-object", indented(seal(b'{"patients":[1]}', passphrase)))
    write("version-2", indented(seal(good, passphrase, version=2)))
    write("version-0", indented(seal(good, passphrase, version=0)))
    no_salt_ad = seal(good, passphrase, ad=b"talvero-echange|1|argon2id|65536|3|1")
    write("header-not-bound", indented(no_salt_ad))
    text = indented(env).decode("utf-8")
    write("duplicate-envelope-member", text.replace('  "version": 1,', '  "version": 1,\n  "version": 1,'))
    write("duplicate-kdf-member", text.replace('    "p": 1,', '    "p": 1,\n    "p": 1,'))
    write("format-capital", text.replace('"talvero-echange"', '"Talvero-echange"'))
    write("version-as-text", text.replace('"version": 1', '"version": "1"'))
    write("trailing-text", text + "\nx")
    salt15 = b64(base64.b64decode(env["kdf"]["salt"])[:15])
    write("salt-15-bytes", text.replace(env["kdf"]["salt"], salt15))
    write("memory-over-bound", text.replace('"m": 65536', '"m": 2000000'))
    write("nonce-not-base64", text.replace(env["nonce"], "!" + env["nonce"][1:]))


def largest(path, passphrase, limit=33_554_432, count=2000):
    # The sealed size is the envelope (about 250 bytes) plus the Base64 of
    # the payload and its 16-byte tag.
    target = (limit - 400) // 4 * 3 - 16
    head = '{"source":"bench","exported_at":"2026-03-10","billing_profile":null,"patients":['
    tail = '],"invoices":[],"templates":[],"consultations":[],"contacts":[]}'
    shells = ['{"first_name":"Anne%d","last_name":"Roy","ref":"p%d","general_note":"' % (i, i + 1) for i in range(count)]
    fixed = len(head) + len(tail) + sum(len(s) + 2 for s in shells) + (count - 1)
    room = target - fixed
    notes = [room // count + (1 if i < room % count else 0) for i in range(count)]
    body = ",".join(s + "x" * n + '"}' for s, n in zip(shells, notes))
    plain = (head + body + tail).encode("ascii")
    with open(path, "wb") as f:
        f.write(indented(seal(plain, passphrase)))


def main():
    if sys.argv[1] == "largest":
        largest(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "open":
        open_file(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "craft":
        craft(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
