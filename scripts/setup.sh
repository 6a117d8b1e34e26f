#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang llvm libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev nlohmann-json3-dev libbrotli-dev brotli libsqlite3-dev sqlite3
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  xvfb xauth xdotool x11-utils imagemagick
  ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
