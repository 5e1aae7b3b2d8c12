#!/usr/bin/env bash
# The exchange benchmark: N exchanges in a row against the local stand-in, in a
# throw-away Wine prefix, then the stand-in's count of TCP connections and TLS
# handshakes (with the connection pool, one of each for the whole burst).
#
#   bash bench/exchange_bench.sh [BUILD_DIR] [N]     (BUILD_DIR default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
n=${2:-50}
cmake --build "$build" --target exchange_bench trust_ca -- -j2 >/dev/null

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
