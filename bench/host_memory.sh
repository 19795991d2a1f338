#!/usr/bin/env bash
# Peak memory of zuvi-host while it unlocks a store (one Argon2id derivation
# of 64 MiB). Usage: bench/host_memory.sh build/bin/zuvi-host
set -euo pipefail
host="${1:-build/bin/zuvi-host}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
# Update servers on a closed loopback port: nothing here reaches beyond this machine.
echo '{"endpoints":["https://127.0.0.1:9/latest.json"],"versionHosts":["127.0.0.1:9"]}' >"$dir/offline.json"
# Requests run concurrently: wait for each reply before the next request.
coproc HOST { "$host" --data-dir "$dir" --update-config "$dir/offline.json"; }
echo '{"id":1,"cmd":"vault_create","args":{"code":"Bleu-Cobalt-42"}}' >&"${HOST[1]}"
read -r _ <&"${HOST[0]}"
echo '{"id":2,"cmd":"vault_confirm_create"}' >&"${HOST[1]}"
read -r _ <&"${HOST[0]}"
exec {HOST[1]}>&-
wait
reply_and_peak="$(printf '%s\n' '{"id":3,"cmd":"vault_unlock","args":{"code":"Bleu-Cobalt-42"}}' |
  /usr/bin/time -f 'peak %M' "$host" --data-dir "$dir" --update-config "$dir/offline.json" 2>&1)"
echo "$reply_and_peak" | grep -q '"id":3,"ok":null' || { echo "unlock failed: $reply_and_peak"; exit 1; }
kib="$(echo "$reply_and_peak" | sed -n 's/^peak //p')"
echo "host peak memory during vault_unlock: $((kib / 1024)) MiB (goal: under 120 MB)"
