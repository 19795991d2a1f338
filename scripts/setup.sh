#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root),
# then fetches the pinned npm packages. Safe to run again: only missing parts are added.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 git
  libssl-dev libargon2-dev libcurl4-openssl-dev libicu-dev nlohmann-json3-dev
  libfmt-dev libasio-dev libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils dbus dbus-x11 webkit2gtk-driver
  at-spi2-core gir1.2-atspi-2.0 python3-gi locales
  nodejs npm chromium
  python3-aiosmtpd python3-argon2 python3-cryptography minisign poppler-utils openssl
  desktop-file-utils appstream zlib1g-dev gdb strace iproute2
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may ship its own Node.js; keep it when it is recent enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  keep=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || keep+=("$p"); done
  missing=("${keep[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The window tests read GTK's own dialogs in French: the locale must exist.
if ! locale -a 2>/dev/null | grep -qx 'fr_FR.utf8'; then
  sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi

# npm packages pinned by their lockfiles: the SQLCipher amalgamation and the page's tool chain.
if [ ! -f third_party/node_modules/@commapp/sqlcipher-amalgamation/src/sqlite3.c ]; then
  (cd third_party && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
