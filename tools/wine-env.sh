# Sourced by the scripts that run Windows programs: a throw-away Wine prefix and a
# virtual X display of their own, both removed when the calling script exits. The
# work is the rig's (tools/rig), as for the Python drivers.
#
#   source tools/wine-env.sh; velmora_wine_start <work dir>
#
# Afterwards WINEPREFIX, DISPLAY and WINEDEBUG are exported, and PATH, which puts the
# rig's 64-bit `wine` first where 32-bit programs cannot run (tools/rig/loader.py), so
# that a plain `wine` there neither fails nor advises installing wine32. The pristine
# prefix is also kept at $VELMORA_PRISTINE_PREFIX so that tests can copy a fresh one
# cheaply.

VELMORA_RIG=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/rig

velmora_wine_start() {
    local work exports
    work=$(mkdir -p "$1" && cd "$1" && pwd) || return 1
    VELMORA_WINE_WORK=$work
    trap velmora_wine_stop EXIT # from here on, whatever fails below
    exports=$(python3 "$VELMORA_RIG" wine-up "$work") || return 1
    eval "$exports"
}

velmora_wine_stop() {
    # Only what velmora_wine_start started: the prefix's own wineserver and our Xvfb,
    # by its process id; then the prefixes themselves (over a gigabyte) go.
    if [[ -n ${VELMORA_WINE_WORK:-} ]]; then
        python3 "$VELMORA_RIG" wine-down "$VELMORA_WINE_WORK" || true
    fi
}
