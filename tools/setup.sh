#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on a Debian 12 machine:
# only the packages that are missing, so that a second run needs neither the network
# nor root (no apt-get at all when everything is there).
set -euo pipefail

packages=(
    cmake ninja-build git python3 openssl
    g++ clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev zlib1g-dev faketime
    wine wine64
    xvfb xauth x11-utils xdotool imagemagick
    nsis osslsigncode
)

missing=()
for package in "${packages[@]}"; do
    # One line per installed architecture of the package; none when it is unknown.
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null) || status=""
    grep -qx installed <<<"$status" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi

echo "== installing ${missing[*]} (apt-get)"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
