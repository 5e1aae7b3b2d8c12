#!/usr/bin/env bash
# Builds velmora.exe. (Starting it under Wine against the stand-in service comes with the
# tray application.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target velmora -- -j2
echo "built: $PWD/build/windows/velmora.exe"
