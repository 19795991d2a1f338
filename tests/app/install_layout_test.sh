#!/bin/sh
# Lays out the application folder from a build with `cmake --install` and
# checks what a Linux desktop reads from it: the helper beside the programs,
# the icon, a valid desktop entry and valid AppStream metainfo.
set -eu
build="$1"
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest/app" >/dev/null
test -x "$dest/app/bin/talvero-zuvi-update"
test -s "$dest/app/share/icons/hicolor/256x256/apps/app.talvero.zuvi.png"
desktop-file-validate "$dest/app/share/applications/app.talvero.zuvi.desktop"
appstreamcli validate --no-net "$dest/app/share/metainfo/app.talvero.zuvi.metainfo.xml"
