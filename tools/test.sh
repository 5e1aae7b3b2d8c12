#!/usr/bin/env bash
# Runs every test: the portable units natively (plain, ASan+UBSan, TSan), bounded
# libFuzzer runs, and the Windows tests under Wine (units, the exchange against the
# local stand-in service, the desktop calls, the tray, and the program end to end), for
# x64 and, under Wine's WoW64, for x86.
# Ends with one summary line and a non-zero exit on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

bash tools/setup.sh || { echo "setup failed"; exit 1; }

results="$root/build/test-results"
rm -rf "$results"
mkdir -p "$results"
failures=()

stage() { echo; echo "== $*"; }

# build PRESET [TARGET...]: configures and builds the preset (only TARGETs when given).
build() {
    local preset=$1 targets=()
    (($# > 1)) && targets=(--target "${@:2}")
    stage "build: $preset"
    if ! { cmake --preset "$preset" >"$results/configure-$preset.log" 2>&1 &&
        cmake --build --preset "$preset" "${targets[@]}" -- -j2 >"$results/build-$preset.log" 2>&1; }; then
        tail -40 "$results/configure-$preset.log" "$results/build-$preset.log"
        failures+=("build $preset")
        return 1
    fi
}

run_ctest() {
    local preset=$1
    stage "tests: $preset"
    rm -rf "build/$preset/test-results"
    if ! ctest --test-dir "build/$preset" --output-on-failure --timeout 900 "${@:2}"; then
        failures+=("tests $preset")
    fi
    mkdir -p "$results/$preset"
    cp build/"$preset"/test-results/*.xml "$results/$preset/" 2>/dev/null || true
}

# Native layers.
for preset in native sanitize tsan; do
    if build "$preset"; then
        run_ctest "$preset"
    fi
done

# Bounded fuzzing of the parsers, in the sanitizer build.
if [[ -d build/sanitize/tests/fuzz ]]; then
    for target in build/sanitize/tests/fuzz/fuzz_*; do
        [[ -x $target ]] || continue
        name=$(basename "$target")
        stage "fuzz: $name (15 s)"
        corpus="$results/corpus-$name"
        mkdir -p "$corpus"
        began=$(date +%s)
        if "$target" -max_total_time=15 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
            >"$results/$name.log" 2>&1; then
            grep -E "stat::number_of_executed_units" "$results/$name.log" || true
            python3 tools/rig report "$results/$name.xml" fuzz "$name" --seconds $(($(date +%s) - began))
        else
            tail -30 "$results/$name.log"
            python3 tools/rig report "$results/$name.xml" fuzz "$name" --seconds $(($(date +%s) - began)) \
                --failure "$name found a fault (log: $results/$name.log)"
            failures+=("fuzz $name")
        fi
    done
fi

# Windows layers under Wine, in a throw-away prefix on a virtual display.
wine_started=""
wine_up() {
    [[ -n $wine_started ]] && return 0
    source tools/wine-env.sh
    if ! velmora_wine_start "$(mktemp -d /tmp/velmora-wine.XXXXXX)"; then
        failures+=("wine start")
        return 1
    fi
    wine_started=1
}
if build windows && wine_up; then
    run_ctest windows
fi

# The x86 program: every Windows test program and the end-to-end driver, built by the
# windows-x86 preset and run in the same prefix under Wine's WoW64; the release's own
# tests (installer, signing) ran above, for both architectures' packages. The preset's
# VELMORA_E2E_CASES picks the end-to-end cases (see CMakePresets.json). Where Wine runs
# no 32-bit program (a kernel without IA-32 emulation, or one that leaves them to an
# emulator), the programs are still built and the run is reported as skipped.
if build windows-x86; then
    if wine32=$(python3 tools/rig wine32 2>&1); then
        if wine_up; then
            began=$(date +%s)
            run_ctest windows-x86
            echo "x86 tests took $(($(date +%s) - began))s"
        fi
    else
        # What needs no Wine still runs: the PE header's imports and flags.
        run_ctest windows-x86 -R '^pe_header$'
        stage "tests: windows-x86 under Wine skipped"
        echo "$wine32"
        python3 tools/rig report "$results/windows-x86/wow64.xml" windows-x86 wow64 --skipped "$wine32"
    fi
fi

# Reproducible: velmora.exe built a second time, in another folder, is the same file.
if [[ -f build/windows/velmora.exe && " ${failures[*]} " != *" build windows "* ]]; then
    stage "reproduce: velmora.exe"
    if ! bash tools/reproduce.sh --program-only build/windows/velmora.exe \
        --junit "$results/reproduce.xml"; then
        failures+=("reproduce")
    fi
fi
if [[ -f build/windows-x86/velmora.exe && " ${failures[*]} " != *" build windows-x86 "* ]]; then
    stage "reproduce: velmora.exe (x86)"
    if ! bash tools/reproduce.sh --program-only build/windows-x86/velmora.exe --x86 \
        --junit "$results/reproduce-x86.xml"; then
        failures+=("reproduce x86")
    fi
fi

# The summary: every test case of every layer.
read -r passed failed < <(python3 tools/summarize.py "$results")
elapsed=$(($(date +%s) - start))
echo
if ((${#failures[@]})); then
    echo "failed stages: ${failures[*]}"
fi
echo "took ${elapsed}s"
echo "${passed} passed, ${failed} failed"
if ((${#failures[@]})) || ((failed > 0)) || ((passed == 0)); then
    exit 1
fi
