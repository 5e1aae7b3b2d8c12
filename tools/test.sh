#!/usr/bin/env bash
# Runs every test: the portable units natively (plain, ASan+UBSan, TSan), bounded
# libFuzzer runs, and the Windows tests under Wine (units, the exchange against the
# local stand-in service, the desktop calls, the tray, and the program end to end), for
# x64 and, under Wine's WoW64, for x86.
# Ends with one summary line, "N passed, N failed, N skipped", and a non-zero exit on any
# failure.
#
# What does not compete runs side by side, as the machine allows (nproc: the processors
# this process may use): the five builds at once, the Windows ones with as many jobs as
# there are processors, the three native ones with half as many each and at a lower
# priority (the Windows tests wait for the Windows builds); the native tests and the fuzzers while the Windows builds and tests
# go on; both Windows test runs, each with ctest -j, every Windows test in a prefix and
# on a display of its own (tests/CMakeLists.txt); the second builds of the
# reproducibility checks as soon as their first builds are there. Each step writes its
# output to build/test-results/logs/<step>.log, which is shown here once the step ends.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

bash tools/setup.sh || { echo "setup failed"; exit 1; }

results="$root/build/test-results"
rm -rf "$results"
logs=$results/logs
steps=$results/steps # one file per step: its exit status and seconds
mkdir -p "$logs" "$steps"
cpus=$(nproc)
# Fuzzers at once, and the jobs of each native build: half the processors, at least one.
half=$((cpus / 2 > 0 ? cpus / 2 : 1))

# step NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log, records how it
# ended and shows the log (a build's only when it failed, and then its end).
step() {
    local name=$1 began rc
    shift
    began=$(date +%s)
    echo "[$(($(date +%s) - start)) s] $name started"
    "$@" >"$logs/$name.log" 2>&1
    rc=$?
    echo "$rc $(($(date +%s) - began))" >"$steps/$name"
    {
        flock 9
        echo
        echo "== $name: $( ((rc == 0)) && echo ok || echo "FAILED ($rc)") in $(($(date +%s) - began)) s" \
            "(at $(($(date +%s) - start)) s)"
        if [[ $name == build-* || $name == configure-* ]]; then
            ((rc == 0)) || tail -40 "$logs/$name.log"
        else
            cat "$logs/$name.log"
        fi
    } 9>"$results/.output-lock"
    return "$rc"
}

# build PRESET [NICENESS [JOBS]]: configures and builds the preset, by default with a job
# per processor.
build() {
    local preset=$1 niceness=${2:-0} jobs=${3:-$cpus}
    cmake --preset "$preset" && nice -n "$niceness" cmake --build --preset "$preset" -- -j"$jobs"
}

# run_ctest PRESET CTEST-ARGS...: the preset's tests (CMakePresets.json's testPresets),
# their results and CTest's list of the failed ones copied for the summary.
run_ctest() {
    local preset=$1 status=0
    rm -rf "build/$preset/test-results" "build/$preset/Testing/Temporary/LastTestsFailed.log"
    ctest --preset "$preset" --timeout 900 "${@:2}" || status=$?
    mkdir -p "$results/$preset"
    cp build/"$preset"/test-results/*.xml "$results/$preset/" 2>/dev/null || true
    cp "build/$preset/Testing/Temporary/LastTestsFailed.log" "$results/$preset/" 2>/dev/null || true
    return "$status"
}

fuzz_one() {
    local target=$1 name began status=0
    name=$(basename "$target")
    corpus="$results/corpus-$name"
    mkdir -p "$corpus"
    began=$(date +%s)
    echo "$name for 15 s"
    "$target" -max_total_time=15 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
        >"$logs/$name-libfuzzer.log" 2>&1 || status=$?
    if ((status == 0)); then
        grep -E "stat::number_of_executed_units" "$logs/$name-libfuzzer.log" || true
        python3 tools/rig report "$results/$name.xml" fuzz "$name" --seconds $(($(date +%s) - began))
    else
        tail -30 "$logs/$name-libfuzzer.log"
        python3 tools/rig report "$results/$name.xml" fuzz "$name" --seconds $(($(date +%s) - began)) \
            --failure "$name found a fault (log: $logs/$name-libfuzzer.log)"
    fi
    return "$status"
}

# Bounded fuzzing of the parsers, in the sanitizer build, a few at a time.
fuzz_all() {
    local target
    for target in build/sanitize/tests/fuzz/fuzz_*; do
        [[ -x $target ]] || continue
        while (($(jobs -rp | wc -l) >= half)); do
            wait -n
        done
        step "fuzz-$(basename "$target")" fuzz_one "$target" &
    done
    wait
}

# A native layer: its build, then its tests (and, for the sanitizer build, the fuzzers
# beside them).
native_chain() {
    local preset=$1
    step "build-$preset" build "$preset" 10 "$half" || return
    if [[ $preset == sanitize && -d build/sanitize/tests/fuzz ]]; then
        fuzz_all &
    fi
    step "tests-$preset" run_ctest "$preset" -j "$cpus"
    wait
}

# The Windows layers run under Wine in prefixes copied from one pristine prefix in each
# build folder (the CTest fixture "wine", tests/CMakeLists.txt), made here while the
# builds run.
pristine() {
    mkdir -p "build/$1/wine" && python3 tools/rig pristine "build/$1/wine/pristine-prefix"
}
step wine-pristine-windows pristine windows &
if python3 tools/rig wine32 >/dev/null 2>&1; then
    step wine-pristine-windows-x86 pristine windows-x86 &
fi

# reproduce ARCH REFERENCE [--x86]: velmora.exe built a second time, in another folder,
# is the same file.
reproduce() {
    local name=$1 reference=$2
    [[ -f $reference ]] || return 0
    step "reproduce-$name" nice -n 10 bash tools/reproduce.sh --program-only "$reference" "${@:3}" \
        --junit "$results/reproduce-$name.xml"
}

windows_chain() {
    step build-windows build windows || return
    reproduce x64 build/windows/velmora.exe &
    # Twice as many slots as processors: the Windows tests spend most of their time
    # waiting for Wine, X and the stand-in (at one slot per processor, 60% of the
    # processors stayed idle and the tests took twice as long).
    step tests-windows run_ctest windows -j "$((2 * cpus))"
    wait
}

# The x86 program: every Windows test program and the end-to-end driver, built by the
# windows-x86 preset and run under Wine's WoW64; the release's own tests (installer,
# signing) run in the windows build, for both architectures' packages; the end-to-end
# cases marked "x86" in tests/e2e/cases.py run here too. Where Wine runs
# no 32-bit program (a kernel without IA-32 emulation, or one that leaves them to an
# emulator), the programs are still built and the run is reported as skipped.
x86_chain() {
    local wine32
    # Its build gives way to the x64 one, which the longest tests wait for.
    step build-windows-x86 build windows-x86 5 || return
    reproduce x86 build/windows-x86/velmora.exe --x86 &
    if wine32=$(python3 tools/rig wine32 2>&1); then
        step tests-windows-x86 run_ctest windows-x86 -j "$cpus"
    else
        # What needs no Wine still runs: the PE header's imports and flags.
        step tests-windows-x86 run_ctest windows-x86 -R '^pe_header$'
        echo "tests: windows-x86 under Wine skipped: $wine32"
        python3 tools/rig report "$results/windows-x86/wow64.xml" windows-x86 wow64 --skipped "$wine32"
    fi
    wait
}

for preset in native sanitize tsan; do
    native_chain "$preset" &
done
windows_chain &
x86_chain &
wait

# The summary: every step, then every test case of every layer.
failures=()
for file in "$steps"/*; do
    read -r rc _ <"$file"
    ((rc == 0)) || failures+=("$(basename "$file")")
done
summary=$(python3 tools/summarize.py "$results" 2>"$logs/summary.log")
read -r passed failed skipped <<<"$summary"
elapsed=$(($(date +%s) - start))
echo
cat "$logs/summary.log"
if ((${#failures[@]})); then
    echo "failed steps: ${failures[*]}"
fi
echo "took ${elapsed}s on $cpus processors"
echo "${passed:-0} passed, ${failed:-0} failed, ${skipped:-0} skipped"
if ((${#failures[@]})) || ((${failed:-1} > 0)) || ((${passed:-0} == 0)); then
    exit 1
fi
