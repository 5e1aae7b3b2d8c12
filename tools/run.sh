#!/usr/bin/env bash
# Builds velmora.exe and runs it under Wine against the local stand-in service, in a
# throw-away prefix that trusts the stand-in's CA and holds a valid demo config.ini
# (tools/run_demo.py).
#
# With a display (DISPLAY set and reachable) the program opens there and runs until you
# choose "Sair" in its icon's menu. Without one it runs on a virtual display of its own:
# it opens the menu, saves a screenshot of it (the path is printed), and quits the
# program with "Sair". Everything started here is stopped at the end.
#
# VELMORA_BUILD_DIR picks another build folder (default build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh

build=${VELMORA_BUILD_DIR:-$root/build/windows}
echo "== building velmora.exe in $build"
mkdir -p "$build"
if ! { cmake --preset windows -B "$build" && cmake --build "$build" --target velmora trust_ca \
    e2e_probe -- -j2; } >"$build/run-build.log" 2>&1; then
    tail -30 "$build/run-build.log" >&2
    echo "the build failed (log: $build/run-build.log)" >&2
    exit 1
fi

# The rest runs on the rig (tools/rig), with the end-to-end driver's hands and eyes.
exec python3 tools/run_demo.py --build "$build"
