#!/usr/bin/env python3
"""The first unlock of a day on a store, through zuvi-host: the time from the
request to its reply (the opening and the day's backup copy), then to the
reply of a backup_status sent right after it, which waits for the copy's
check. Each round unlocks a fresh copy of the store (no backup yet, so the
day's backup is made); with two host programs the rounds alternate A, B, A, B.

    bench/first_unlock.py STORE CODE HOST [HOST_B] [--rounds N]

STORE is a data folder written by build/bin/practice_store; figures in ms,
medians last.
"""
import argparse
import json
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def one_round(host: str, store: Path, code: str) -> tuple[float, float]:
    with tempfile.TemporaryDirectory(prefix="zuvi-unlock-") as tmp:
        data = Path(tmp) / "data"
        shutil.copytree(store, data)
        shutil.rmtree(data / "sauvegardes", ignore_errors=True)
        proc = subprocess.Popen([host, "--data-dir", str(data), "--clock", "2026-03-10T08:30:00"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def ask(i: int, cmd: str, args: dict) -> dict:
            proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
            proc.stdin.flush()
            while True:
                line = json.loads(proc.stdout.readline())
                if line.get("id") == i:
                    return line

        start = time.perf_counter()
        reply = ask(1, "vault_unlock", {"code": code})
        unlocked = time.perf_counter()
        status = ask(2, "backup_status", {})
        checked = time.perf_counter()
        proc.stdin.close()
        proc.wait()
        if "ok" not in reply or not status.get("ok", {}).get("last"):
            raise SystemExit(f"{host}: {reply} {status}")
        return (unlocked - start) * 1000, (checked - start) * 1000


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("store", type=Path)
    p.add_argument("code")
    p.add_argument("hosts", nargs="+")
    p.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    figures = {h: [] for h in a.hosts}
    for r in range(a.rounds):
        for h in a.hosts:
            reply, checked = one_round(h, a.store, a.code)
            figures[h].append((reply, checked))
            print(f"round {r + 1} {h}: reply {reply:.0f} ms, backup checked {checked:.0f} ms", flush=True)
    for h, f in figures.items():
        print(f"median {h}: reply {statistics.median(x for x, _ in f):.0f} ms, "
              f"backup checked {statistics.median(y for _, y in f):.0f} ms")


if __name__ == "__main__":
    main()
