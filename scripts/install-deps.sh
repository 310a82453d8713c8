#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtbb-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libbrotli-dev brotli libplist-dev libicu-dev libsodium-dev libcurl4-openssl-dev libmount-dev libfuse3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  chromium
  xvfb xauth imagemagick x11-utils xdotool dbus-x11 python3 python3-cryptography openssl
  hyperfine gdu ncdu time
  trash-cli
)

# The machine image ships Node.js 20 with its own npm; Debian's npm conflicts with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
