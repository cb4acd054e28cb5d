#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the
# program. Idempotent and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-webengine-dev qt6-webchannel-dev qt6-base-dev qt6-pdf-dev qt6-image-formats-plugins
  libqpdf-dev libzxing-dev libzip-dev zipcmp zipmerge ziptool
  nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev libssl-dev ca-certificates
  libpq-dev postgresql
  libgtest-dev libgmock-dev libcups2-dev libsecret-1-dev gnome-keyring libsecret-tools dbus
  clang-14 libclang-rt-14-dev llvm-14
  xvfb xauth libgl1-mesa-dri openbox xdotool desktop-file-utils xdg-utils
  fonts-noto-cjk fonts-arphic-ukai fonts-liberation2 qpdf poppler-utils zxing-cpp-tools
  cups printer-driver-cups-pdf fonts-droid-fallback tesseract-ocr tesseract-ocr-chi-sim
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64
  nodejs npm
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# The machine may already carry its own Node.js outside apt.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ]; then
    echo "setup: npm ci"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
