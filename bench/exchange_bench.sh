#!/usr/bin/env bash
# The exchange benchmark: N exchanges in a row against the local stand-in, in a
# throw-away Wine prefix, then the stand-in's count of TCP connections and TLS
# handshakes (with the connection pool, one of each for the whole burst).
#
#   bash bench/exchange_bench.sh [BUILD_DIR] [N]     (BUILD_DIR default build/windows)
#
# BUILD_DIR is configured with the windows preset when it is not yet, as the other
# benchmarks do; the build's output goes to BUILD_DIR/exchange-bench-build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
n=${2:-50}
mkdir -p "$build"
log="$build/exchange-bench-build.log"
if ! { { [[ -f $build/CMakeCache.txt ]] || cmake --preset windows -B "$build"; } &&
    cmake --build "$build" --target exchange_bench trust_ca -- -j2; } >"$log" 2>&1; then
    tail -30 "$log" >&2
    echo "the build failed (log: $log)" >&2
    exit 1
fi

work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
source tools/wine-env.sh
velmora_wine_start "$work"
standin="$work/standin"
stop() {
    bash service/fixture.sh down "$standin" || true
    velmora_wine_stop
}
trap stop EXIT
bash service/fixture.sh up "$standin" "$build/tests/trust_ca.exe" >/dev/null
port() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" \
    "$standin/endpoints.json" "$1"; }
control="http://127.0.0.1:$(port control)"
curl -s -X POST "$control/reset" >/dev/null
wine "$build/exchange_bench.exe" "https://localhost:$(port https)/atz.php?I=conta1&V=abc123" "$n"
echo "stand-in: $(curl -s "$control/stats")"
