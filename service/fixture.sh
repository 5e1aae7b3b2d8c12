#!/usr/bin/env bash
# Starts or stops the stand-in service for a test run (the rig's stand-in, tools/rig).
#
#   fixture.sh up DIR [TRUST_CA_EXE]   start it with state in DIR, wait for "ready", and
#                                      trust its CA in $WINEPREFIX; DIR is made, or emptied
#                                      of an earlier stand-in's files, and refused when it
#                                      holds anything else
#   fixture.sh down DIR                stop the one started with that DIR
set -euo pipefail
rig=$(cd "$(dirname "$0")/../tools" && pwd)/rig
case ${1:-} in
up)
    [[ $# -ge 2 ]] || { echo "usage: $0 up DIR [TRUST_CA_EXE]" >&2; exit 2; }
    exec python3 "$rig" standin up "$2" ${3:+--trust "$3"}
    ;;
down)
    [[ $# -ge 2 ]] || { echo "usage: $0 down DIR" >&2; exit 2; }
    exec python3 "$rig" standin down "$2"
    ;;
*)
    echo "usage: $0 up|down DIR [TRUST_CA_EXE]" >&2
    exit 2
    ;;
esac
