#!/usr/bin/env bash
# Builds velmora.exe and runs it under Wine against the local stand-in service, in a
# throw-away prefix that trusts the stand-in's CA and holds a valid demo config.ini.
#
# With a display (DISPLAY set and reachable) the program opens there and runs until you
# choose "Sair" in its icon's menu. Without one it runs on a virtual display of its own:
# the script opens the menu, saves a screenshot of it (the path is printed), and quits
# the program after a while. Everything started here is stopped at the end.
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

work=$(mktemp -d /tmp/velmora-run.XXXXXX)
standin_pid="" program_pid="" xvfb_pid=""
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    # Only what this script started, by process id, and this prefix's own wineserver.
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
    [[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null || true
    [[ -n $standin_pid ]] && kill "$standin_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== starting the stand-in service"
python3 service/standin.py --state-dir "$work/standin" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
for _ in $(seq 300); do
    grep -qx ready "$work/standin.out" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.2
done
if ! grep -qx ready "$work/standin.out" 2>/dev/null; then
    echo "the stand-in service did not start:" >&2
    cat "$work/standin.log" >&2
    exit 1
fi
proxy_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["proxy"])' \
    "$work/standin/endpoints.json")

virtual=""
if [[ -z ${DISPLAY:-} ]] || ! xdpyinfo >/dev/null 2>&1; then
    virtual=yes
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        number=$(cat "$work/display")
        [[ -n $number ]] && break
        sleep 0.1
    done
    if [[ -z $number ]]; then
        echo "Xvfb did not start (log: $work/xvfb.log)" >&2
        exit 1
    fi
    export DISPLAY=":$number"
    echo "== no display: using the virtual display $DISPLAY"
fi

echo "== preparing a throw-away Wine prefix"
if [[ -n ${VELMORA_PRISTINE_PREFIX:-} && -d $VELMORA_PRISTINE_PREFIX ]]; then
    cp -a "$VELMORA_PRISTINE_PREFIX" "$WINEPREFIX"
else
    wineboot -i >"$work/wineboot.log" 2>&1
fi
if [[ -n $virtual ]]; then
    # One Wine desktop with a taskbar, so that the icon has a notification area.
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
fi
drive_c=$WINEPREFIX/drive_c
mkdir -p "$drive_c/velmora"
cp "$work/standin/ca.der" "$drive_c/velmora/ca.der"
cp "$build/velmora.exe" "$build/tests/trust_ca.exe" "$build/tests/probe.exe" "$drive_c/velmora/"
wine 'C:\velmora\trust_ca.exe' 'C:\velmora\ca.der' >/dev/null 2>&1
wineserver -w
config_dir=$drive_c/users/${USER:-root}/AppData/Roaming/Velmora
mkdir -p "$config_dir"
printf 'id=demo\nsenha=demo42\n' >"$config_dir/config.ini"
echo "   demo config.ini: $config_dir/config.ini"

echo "== starting velmora.exe (its service is the stand-in, through HTTPS_PROXY)"
HTTPS_PROXY=http://127.0.0.1:$proxy_port wine 'C:\velmora\velmora.exe' >/dev/null 2>&1 &
program_pid=$!

if [[ -z $virtual ]]; then
    echo "   the icon is in the notification area; choose \"Sair\" in its menu to end"
    wait "$program_pid" || true
    program_pid=""
    echo "== velmora.exe has ended"
    exit 0
fi

# On the virtual display: the icon sits in the last slot of the taskbar.
probe() { wine 'C:\velmora\probe.exe' "$@" 2>/dev/null; }
icon_x=1014 icon_y=758
for _ in $(seq 60); do
    xdotool mousemove 300 200
    sleep 0.2
    xdotool mousemove $icon_x $icon_y
    sleep 1
    tip=$(probe tooltip)
    # The first result of an update replaces the start-up tooltip.
    [[ $tip == '["Velmora '* && $tip != *"DNS Dinamico"* ]] && break
done
echo "   tooltip: $tip"
xdotool mousemove $icon_x $icon_y click 1
sleep 1.5
xdotool mousemove 300 200
sleep 0.5
shots=$build/run-screenshots
mkdir -p "$shots"
import -window root -crop 1024x768+0+0 +repage "$shots/menu.png"
echo "== screenshot of the opened menu: $shots/menu.png"
sleep 3

# "Sair" is the last entry: the menu takes keys once its own X window has the focus,
# and the first Up from no selection goes to the last entry.
size=$(probe windows | python3 -c '
import json, sys
for w in json.load(sys.stdin):
    if w["class"] == "#32768":
        l, t, r, b = w["frame"]
        print(f"{r - l}x{b - t}")
        break')
for xid in $(xdotool search --onlyvisible --name '.*'); do
    if xdotool getwindowgeometry "$xid" | grep -q "Geometry: $size\$"; then
        xdotool windowfocus --sync "$xid" key --delay 60 Up Return
        break
    fi
done
for _ in $(seq 50); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$program_pid" 2>/dev/null; then
    echo "velmora.exe did not end after \"Sair\"; ending it" >&2
    exit 1 # the clean-up ends it, by its process id
fi
if wait "$program_pid"; then
    echo "== velmora.exe has ended (exit status 0)"
else
    echo "== velmora.exe has ended (exit status $?)"
fi
program_pid=""
