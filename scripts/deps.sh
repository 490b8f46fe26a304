#!/usr/bin/env bash
# Installs every system and npm dependency of the project. Idempotent; run as root
# on Debian 12 (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # native libraries
  libsodium-dev nlohmann-json3-dev libopenh264-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libbrotli-dev libcurl4-openssl-dev libicu-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev libxcomposite-dev libxi-dev
  qt6-base-dev qt6-base-private-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth openbox x11-utils x11-apps x11-xkb-utils xkb-data xdotool xclip xinput
  chromium ffmpeg minisign openssl coturn iproute2 nftables procps
  fonts-dejavu-core
  # application icons (scripts/make-icons.sh)
  imagemagick
)
# Node.js may come from another repository with its own npm; use Debian's only when absent.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
