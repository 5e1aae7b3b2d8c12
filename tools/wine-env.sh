# Sourced by the scripts that run Windows programs: a throw-away Wine prefix and a
# virtual X display of their own, both removed when the calling script exits.
#
#   source tools/wine-env.sh; velmora_wine_start <work dir>
#
# Afterwards WINEPREFIX, DISPLAY and WINEDEBUG are exported. The pristine prefix is
# also kept at $VELMORA_PRISTINE_PREFIX so that tests can copy a fresh one cheaply.

velmora_wine_start() {
    local work=$1
    mkdir -p "$work"
    VELMORA_WINE_WORK=$work
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export VELMORA_PRISTINE_PREFIX="$work/pristine-prefix"
    export WINEPREFIX="$work/prefix"

    # A display of our own: Xvfb picks a free number and writes it once it is ready.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    VELMORA_XVFB_PID=$!
    trap velmora_wine_stop EXIT # from here on, whatever fails below
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    if [[ ! -s $work/display ]]; then
        echo "Xvfb did not start (log: $work/xvfb.log)" >&2
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$work/display")"

    if [[ ! -d $VELMORA_PRISTINE_PREFIX ]]; then
        WINEPREFIX="$VELMORA_PRISTINE_PREFIX" wineboot -i >"$work/wineboot.log" 2>&1
        WINEPREFIX="$VELMORA_PRISTINE_PREFIX" wineserver -w
    fi
    rm -rf "$WINEPREFIX"
    cp -a "$VELMORA_PRISTINE_PREFIX" "$WINEPREFIX"
}

velmora_wine_stop() {
    # Only what this script started: the prefix's own wineserver and our Xvfb; then the
    # prefixes themselves (over a gigabyte) go.
    if [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [[ -n ${VELMORA_XVFB_PID:-} ]]; then
        kill "$VELMORA_XVFB_PID" 2>/dev/null || true
        wait "$VELMORA_XVFB_PID" 2>/dev/null || true
    fi
    if [[ -n ${VELMORA_WINE_WORK:-} ]]; then
        rm -rf "$VELMORA_WINE_WORK"
    fi
}
