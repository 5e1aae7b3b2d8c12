#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on a Debian 12 machine.
set -euo pipefail

packages=(
    cmake ninja-build git python3 openssl
    g++ clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine wine64
    xvfb xauth x11-utils xdotool imagemagick
    nsis faketime
)

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi

echo "== installing packages (apt-get)"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" \
    >/dev/null
