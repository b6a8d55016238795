#!/bin/sh
# Installs every system and front-end package the project needs. Safe to run again.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="
  pkg-config cmake ninja-build g++ lld git ca-certificates openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libsdl2-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libbrotli-dev libpugixml-dev libwebp-dev libpng-dev libjpeg-dev libssl-dev
  libqrencode-dev libtag1-dev libxtst-dev libicu-dev
  xvfb xauth openbox dbus-daemon dbus-x11 gnome-keyring libsecret-tools pulseaudio pulseaudio-utils
  ffmpeg gstreamer1.0-plugins-good chromium fonts-noto-cjk
"
# The machine's own Node.js (20, with npm) is used when present; Debian's is only a fallback.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi

if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
