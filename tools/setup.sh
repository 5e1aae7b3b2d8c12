#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on a Debian 12 machine:
# only the packages that are missing, so that a second run needs neither the network
# nor root (no apt-get at all when everything is there).
#
# The x86 program's tests run under Wine's WoW64, which needs Debian's 32-bit Wine
# (wine32:i386, and libfaketime:i386 for the clock tests): the i386 architecture is added
# for it. Only where the kernel runs 32-bit programs (tools/ia32.sh tells): elsewhere
# (IA-32 emulation off) wine32 could not start, and Debian's `wine` would still pick it
# and fail for 64-bit programs too (and under an emulator such as qemu-user Wine does not
# work); the x86 program is then built and checked statically, and its Windows tests are
# skipped with that reason. Without wine32, Debian's `wine` advises installing it on every
# call: the rig calls the 64-bit loader directly instead (tools/rig/wine64/), which gives
# no such advice.
#
# nginx-light and squid are the real web server and proxy of the end-to-end tests, which
# start their own copies with their own configurations on free loopback ports. The
# system services that their packages start on install (on every interface, and again
# at boot) are not used: when this script installs a package, it stops and disables its
# service.
#
# curl speaks to the stand-in's control API (bench/exchange_bench.sh, the examples in
# service/README.md); clang-format keeps C++ to the committed .clang-format.
set -euo pipefail

packages=(
    cmake ninja-build git python3 python3-yaml openssl curl
    g++ clang libclang-rt-14-dev clang-format
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev zlib1g-dev faketime
    wine wine64
    xvfb xauth x11-utils xdotool imagemagick
    nsis osslsigncode
    nginx-light squid
)

wine32=()
if bash "$(dirname "$0")/ia32.sh" >/dev/null; then
    wine32=(wine32:i386 libfaketime:i386)
    packages+=("${wine32[@]}")
fi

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
if ((${#wine32[@]})) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null

# The test servers' system services, where this run installed them and systemd runs.
services=()
for package in "${missing[@]}"; do
    case $package in
    nginx-light) services+=(nginx) ;;
    squid) services+=(squid) ;;
    esac
done
if ((${#services[@]})) && [[ -d /run/systemd/system ]]; then
    $sudo systemctl disable --now "${services[@]}" >/dev/null 2>&1 || true
fi
