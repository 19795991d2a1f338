#!/bin/sh
# Lays out the application folder from a build with `cmake --install` and
# checks what a Linux desktop reads from it: the helper beside the programs,
# the icon, a valid desktop entry and valid AppStream metainfo. Then installs
# into the configured folder under a staging root and checks that the entry
# is linked where the menus look and starts the installed program; and which
# folder the links go to for each kind of application folder.
set -eu
build="$1"
src=$(cd "$(dirname "$0")/../.." && pwd)
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
entry=applications/app.talvero.zuvi.desktop
icon=icons/hicolor/256x256/apps/app.talvero.zuvi.png
meta=metainfo/app.talvero.zuvi.metainfo.xml

# A folder laid out elsewhere (the update package) is never linked.
cmake --install "$build" --prefix "$dest/app" >/dev/null
test -x "$dest/app/bin/talvero-zuvi-update"
test -s "$dest/app/share/$icon"
desktop-file-validate "$dest/app/share/$entry"
appstreamcli validate --no-net "$dest/app/share/$meta"

# The configured folder, staged under $root.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root="$dest/root"
DESTDIR="$root" cmake --install "$build" >/dev/null
case "$prefix" in
  /usr|/usr/local) menus="$prefix/share" ;;
  "$HOME"/*) menus="${XDG_DATA_HOME:-$HOME/.local/share}" ;;
  *) menus=/usr/local/share ;;
esac
for f in "$entry" "$icon" "$meta"; do
  if [ "$menus" != "$prefix/share" ]; then
    test -L "$root$menus/$f"
    test "$(readlink "$root$menus/$f")" = "$prefix/share/$f"
  fi
  test -s "$root$prefix/share/$f"
done
desktop-file-validate "$root$prefix/share/$entry"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root$prefix/share/$entry")
test "$program" = "$prefix/bin/zuvi"
if [ -x "$build/bin/zuvi" ]; then test -x "$root$program"; fi

# Where the links go: application folder, folder being installed, home,
# and the data folder expected ("-" for no link at all).
i=0
while read -r folder installing home expected; do
  i=$((i + 1))
  stage="$dest/case$i"
  mkdir -p "$stage"
  env -u XDG_DATA_HOME HOME="$home" DESTDIR="$stage" \
    cmake -DCMAKE_INSTALL_PREFIX="$installing" -DZUVI_APP_FOLDER="$folder" -P "$src/cmake/menu_links.cmake" >/dev/null
  if [ "$expected" = - ]; then
    test -z "$(find "$stage" -mindepth 1 -print -quit)" || { echo "case $i: linked $(find "$stage")"; exit 1; }
  else
    test "$(readlink "$stage$expected/$entry")" = "$folder/share/$entry" || { echo "case $i: no link in $expected"; exit 1; }
    test "$(readlink "$stage$expected/$icon")" = "$folder/share/$icon"
  fi
done <<CASES
/opt/talvero-zuvi /opt/talvero-zuvi /home/anne /usr/local/share
/home/anne/apps/zuvi /home/anne/apps/zuvi /home/anne /home/anne/.local/share
/home/anne2/zuvi /home/anne2/zuvi /home/anne /usr/local/share
/usr/local /usr/local /home/anne -
/usr /usr /root -
/opt/talvero-zuvi $dest/pack /home/anne -
CASES
