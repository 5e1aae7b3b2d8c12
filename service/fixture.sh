#!/usr/bin/env bash
# Starts or stops the stand-in service for a test run.
#
#   fixture.sh up DIR [TRUST_CA_EXE]   start it with state in DIR (emptied first), wait
#                                      for "ready", and trust its CA in $WINEPREFIX
#   fixture.sh down DIR                stop the one started with that DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1
dir=$2

# The pid in DIR/standin.pid, only while that process is still our stand-in (a stale
# file may name a process that has nothing to do with us).
standin_pid() {
    local pid
    pid=$(cat "$dir/standin.pid" 2>/dev/null) || return 1
    grep -qa standin.py "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"
}

case $action in
up)
    if pid=$(standin_pid); then
        kill "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    setsid python3 "$here/standin.py" --state-dir "$dir" >"$dir/standin.out" 2>"$dir/standin.err" \
        </dev/null &
    echo $! >"$dir/standin.pid"
    for _ in $(seq 300); do
        grep -qx ready "$dir/standin.out" 2>/dev/null && break
        if ! kill -0 "$(cat "$dir/standin.pid")" 2>/dev/null; then
            cat "$dir/standin.err" >&2
            exit 1
        fi
        sleep 0.1
    done
    grep -qx ready "$dir/standin.out" || { echo "stand-in not ready" >&2; exit 1; }
    if [[ $# -ge 3 ]]; then
        wine "$3" "Z:${dir//\//\\}\\ca.der"
    fi
    echo "stand-in up: $(cat "$dir/endpoints.json" | tr -d '\n ')"
    ;;
down)
    if pid=$(standin_pid); then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$dir/standin.pid"
    ;;
*)
    echo "usage: $0 up|down DIR [TRUST_CA_EXE]" >&2
    exit 2
    ;;
esac
