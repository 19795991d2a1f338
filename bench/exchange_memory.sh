#!/usr/bin/env bash
# Peak memory of zuvi-host while it imports an exchange file of just under
# 32 MiB (2,000 patient files with long notes): the request's Base64 text,
# the decoded file, the plaintext and the parsed payload, one Argon2id
# derivation of 64 MiB, the backup and the merge.
# Usage: bench/exchange_memory.sh build/bin/zuvi-host
set -euo pipefail
host="${1:-build/bin/zuvi-host}"
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
# Update servers on a closed loopback port: nothing here reaches beyond this machine.
echo '{"endpoints":["https://127.0.0.1:9/latest.json"],"versionHosts":["127.0.0.1:9"]}' >"$dir/offline.json"
pass='lune verte sur le toit'
/usr/bin/python3 "$here/tests/support/exchange_file.py" largest "$dir/file.talvero" "$pass"
/usr/bin/python3 - "$dir/file.talvero" "$pass" >"$dir/request.json" <<'PY'
import base64, json, sys
content = base64.b64encode(open(sys.argv[1], "rb").read()).decode("ascii")
print(json.dumps({"id": 3, "cmd": "exchange_import", "args": {"contentBase64": content, "passphrase": sys.argv[2]}}))
PY
mkdir "$dir/data"
# One host from the store's creation to the import (the creation's own
# derivation is over before the import starts). Requests run concurrently:
# wait for each reply before the next request.
coproc HOST { /usr/bin/time -f 'peak %M' -o "$dir/peak" "$host" --data-dir "$dir/data" --update-config "$dir/offline.json"; }
for request in '{"id":1,"cmd":"vault_create","args":{"code":"Bleu-Cobalt-42"}}' '{"id":2,"cmd":"vault_confirm_create"}'; do
  echo "$request" >&"${HOST[1]}"
  read -r _ <&"${HOST[0]}"
done
cat "$dir/request.json" >&"${HOST[1]}"
read -r reply <&"${HOST[0]}"
exec {HOST[1]}>&-
wait
echo "$reply" | grep -q '"patients_added":2000' || { echo "import failed: ${reply:0:300}"; exit 1; }
kib="$(sed -n 's/^peak //p' "$dir/peak")"
echo "file: $(stat -c %s "$dir/file.talvero") bytes"
echo "host peak memory during exchange_import: $((kib / 1024)) MiB"
