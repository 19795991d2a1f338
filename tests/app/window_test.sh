#!/usr/bin/env bash
# The desktop program in a real window under Xvfb, with a session bus:
# window "main" maps with its size limits, the web process paints on the CPU
# when no GPU can be reached, the page's script reaches the native side,
# "envoi"/"exports" are cleared at start, and a second launch exits 0, leaves
# one window and clears nothing.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${ZUVI_WINDOW_INNER:-}" ]; then
  export ZUVI_WINDOW_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi

work="$(mktemp -d)"
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window test: $*" >&2; echo "--- program output:" >&2; cat "$work/first.log" >&2 || true; exit 1; }

export XDG_DATA_HOME="$work/share"
export NO_AT_BRIDGE=1
data="$XDG_DATA_HOME/app.talvero.zuvi"
mkdir -p "$data/envoi/sub" "$data/exports/abc" "$data/echange"
chmod 700 "$data"
echo pdf > "$data/envoi/sub/Facture-1.pdf"
echo csv > "$data/exports/abc/recettes.csv"
echo keep > "$data/echange/garder.talvero"

ZUVI_TRACE_COMMANDS=1 "$bin" > "$work/first.log" 2>&1 &
first=$!

wid=""
for _ in $(seq 1 100); do
  wid="$(xdotool search --onlyvisible --name '^Talvero Zuvi$' 2>/dev/null | head -n1 || true)"
  [ -n "$wid" ] && break
  kill -0 "$first" 2>/dev/null || fail "the program ended early"
  sleep 0.2
done
[ -n "$wid" ] || fail "window 'Talvero Zuvi' did not map"

xprop -id "$wid" WM_WINDOW_ROLE | grep -q '"main"' || fail "window role is not main"
hints="$(xprop -id "$wid" WM_NORMAL_HINTS)"
echo "$hints" | grep -q "minimum size: 900 by 600" || fail "minimum size is not 900x600: $hints"
# Without a window manager nothing maximises: the window keeps its restored size.
geom="$(xdotool getwindowgeometry "$wid")"
echo "$geom" | grep -q "Geometry: 1200x800" || fail "restored size is not 1200x800: $geom"

# Without a GPU render node the web process paints with Skia's CPU rasteriser:
# WebKit reads that choice from the environment the program hands down.
web=""
for _ in $(seq 1 50); do
  web="$(pgrep -P "$first" -x WebKitWebProces | head -n1 || true)"
  [ -n "$web" ] && break
  sleep 0.2
done
[ -n "$web" ] || fail "no web process under the program"
if ls /dev/dri/renderD* > /dev/null 2>&1; then want=0; else want=1; fi
have="$(tr '\0' '\n' < "/proc/$web/environ" | grep -c '^WEBKIT_SKIA_ENABLE_CPU_RENDERING=1$' || true)"
[ "$have" = "$want" ] || fail "CPU painting is $have, expected $want (render node present: $((1 - want)))"

[ ! -e "$data/envoi" ] || fail "envoi was not removed at start"
[ ! -e "$data/exports" ] || fail "exports was not removed at start"
[ -f "$data/echange/garder.talvero" ] || fail "echange was touched"

# The page's first script ran under the policy and its first command arrived.
for _ in $(seq 1 100); do
  grep -q "zuvi: command " "$work/first.log" && break
  sleep 0.2
done
grep -Eq "zuvi: command [a-z_]{8,28}$" "$work/first.log" || fail "the page's first command never reached the native side"

if [ -n "${ZUVI_ARTIFACTS:-}" ] && command -v import >/dev/null 2>&1; then
  mkdir -p "$ZUVI_ARTIFACTS"
  import -window root "$ZUVI_ARTIFACTS/window.png" 2>/dev/null || true
fi

# A second launch reaches the first instance and leaves its folders alone.
mkdir -p "$data/envoi"
echo pdf > "$data/envoi/Facture-2.pdf"
timeout 30 "$bin" > "$work/second.log" 2>&1 || fail "second launch did not exit 0: $(cat "$work/second.log")"
[ -f "$data/envoi/Facture-2.pdf" ] || fail "the second launch cleared envoi"
count="$(xdotool search --onlyvisible --name '^Talvero Zuvi$' | wc -l)"
[ "$count" = "1" ] || fail "expected one window, found $count"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
echo "window test: ok"
