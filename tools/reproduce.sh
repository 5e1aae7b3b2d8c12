#!/usr/bin/env bash
# Builds the release twice and compares the two, byte for byte.
#
#   bash tools/reproduce.sh
#       Two clean clones of the current commit (HEAD) in two different temporary folders,
#       built one after the other with a pause between them, under a different TZ,
#       locale and umask each; the SHA-256 of every file of the release (for x64 and x86:
#       velmora.exe, the installer and the zip; the winget and Scoop manifests; and
#       SHA256SUMS) of each build are printed,
#       and the exit status is non-zero on any difference. Unsigned: the signing
#       variables are cleared.
#
#   bash tools/reproduce.sh --program-only REFERENCE.exe [--x86] [--junit FILE.xml]
#       The cheap form for every change: velmora.exe alone (for x86 with --x86), built
#       once more from a copy of the working tree in another folder, under another TZ,
#       locale and umask, must be REFERENCE.exe byte for byte (tools/test.sh holds it
#       against build/windows and build/windows-x86).
#
# REPRODUCE_PAUSE sets the pause between the two full builds (seconds, default 5).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

reference=""
junit=""
toolchain=mingw-w64.cmake
case_name=program_reproducible
while (($#)); do
    case $1 in
    --program-only)
        reference=${2:-}
        [[ -n $reference ]] || { echo "reproduce.sh: --program-only needs REFERENCE.exe" >&2; exit 2; }
        shift 2
        ;;
    --junit)
        junit=$2
        shift 2
        ;;
    --x86)
        toolchain=mingw-w64-i686.cmake
        case_name=program_reproducible_x86
        shift
        ;;
    *)
        echo "usage: reproduce.sh [--program-only REFERENCE.exe [--x86]] [--junit FILE.xml]" >&2
        exit 2
        ;;
    esac
done
if [[ $toolchain == mingw-w64-i686.cmake && -z $reference ]]; then
    echo "reproduce.sh: --x86 goes with --program-only (the full form builds both architectures)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/velmora-reproduce.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset VELMORA_SIGN_PKCS12 VELMORA_SIGN_PASSWORD_FILE VELMORA_SIGN_TIMESTAMP_URL
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# build SOURCE TARGET TZ LOCALE UMASK LOG: configures and builds SOURCE/build.
build() {
    local source=$1 target=$2 tz=$3 locale=$4 mask=$5 log=$6
    (
        umask "$mask"
        export TZ=$tz LC_ALL=$locale
        cmake -S "$source" -B "$source/build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" \
            -DCMAKE_BUILD_TYPE=MinSizeRel -DVELMORA_TESTS=OFF &&
            cmake --build "$source/build" --target "$target" -- -j2
    ) >"$log" 2>&1
}

# sums FOLDER FILE...: "<sha256>  <name>" for each file, in the order given.
sums() {
    local folder=$1
    shift
    local file
    for file in "$@"; do
        if [[ -f $folder/$file ]]; then
            (cd "$folder" && sha256sum "$file")
        else
            echo "missing  $file"
        fi
    done
}

write_junit() {
    local name=$1 message=$2
    [[ -n $junit ]] || return 0
    mkdir -p "$(dirname "$junit")"
    if [[ -z $message ]]; then
        printf '<testsuite name="reproduce"><testcase name="%s"/></testsuite>\n' "$name" >"$junit"
    else
        printf '<testsuite name="reproduce"><testcase name="%s"><failure message="%s"/></testcase></testsuite>\n' \
            "$name" "$message" >"$junit"
    fi
}

# The reference is the caller's build of the preset of its architecture; without it the
# form is refused here rather than mistaken for the full one.
if [[ -n $reference && ! -f $reference ]]; then
    preset=windows
    [[ $toolchain == mingw-w64-i686.cmake ]] && preset=windows-x86
    echo "reproduce.sh: no such file: $reference" >&2
    echo "build it first: cmake --preset $preset && cmake --build --preset $preset --target velmora" >&2
    write_junit "$case_name" "no such reference: $reference"
    exit 2
fi
[[ -z $reference ]] || reference=$(realpath "$reference")

if [[ -n $reference ]]; then
    # The working tree as it stands (committed or not), less what git ignores.
    copy=$work/second-folder/velmora
    mkdir -p "$copy"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$copy" 2>/dev/null) || true
    echo "== velmora.exe a second time, in $copy"
    if ! build "$copy" velmora America/Sao_Paulo C.UTF-8 077 "$work/build.log"; then
        tail -30 "$work/build.log"
        write_junit "$case_name" "the second build failed"
        exit 1
    fi
    first=$(sha256sum <"$reference" | cut -d' ' -f1)
    second=$(sha256sum <"$copy/build/velmora.exe" | cut -d' ' -f1)
    echo "$first  $reference"
    echo "$second  $copy/build/velmora.exe"
    if [[ $first != "$second" ]]; then
        cmp -l "$reference" "$copy/build/velmora.exe" | head -20
        echo "velmora.exe differs between the two builds"
        write_junit "$case_name" "velmora.exe differs between two builds"
        exit 1
    fi
    echo "velmora.exe is the same in both builds"
    write_junit "$case_name" ""
    exit 0
fi

version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
artefacts=(velmora.exe "VelmoraSetup-$version.exe" "Velmora-$version-portatil.zip"
    x86/velmora.exe "VelmoraSetup-$version-x86.exe" "Velmora-$version-x86-portatil.zip"
    winget/Velmora.Velmora.yaml winget/Velmora.Velmora.installer.yaml
    winget/Velmora.Velmora.locale.pt-BR.yaml winget/Velmora.Velmora.locale.en-US.yaml
    scoop/velmora.json SHA256SUMS)
commit=$(git -C "$root" rev-parse HEAD)
echo "commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# Two clones, two folders of different names and depths, two environments.
clones=("$work/a/velmora" "$work/second/build-folder/velmora-copy")
environments=("UTC C 022" "America/Sao_Paulo C.UTF-8 077")
declare -a results
for i in 0 1; do
    clone=${clones[$i]}
    read -r tz locale mask <<<"${environments[$i]}"
    if ((i == 1)); then
        sleep "${REPRODUCE_PAUSE:-5}"
    fi
    mkdir -p "$(dirname "$clone")"
    git clone -q --no-local "$root" "$clone" && git -C "$clone" checkout -q "$commit" || exit 1
    echo "== build $((i + 1)): $clone (TZ=$tz LC_ALL=$locale umask $mask)"
    if ! build "$clone" package "$tz" "$locale" "$mask" "$work/build-$i.log"; then
        tail -30 "$work/build-$i.log"
        echo "build $((i + 1)) failed"
        exit 1
    fi
    results[i]=$(sums "$clone/build/packages" "${artefacts[@]}")
    echo "${results[i]}"
done

echo
if [[ ${results[0]} == "${results[1]}" ]] && [[ ${results[0]} != *missing* ]]; then
    echo "the two builds are identical"
    exit 0
fi
for file in "${artefacts[@]}"; do
    if ! cmp -s "${clones[0]}/build/packages/$file" "${clones[1]}/build/packages/$file"; then
        echo "differs: $file ($(cmp -l "${clones[0]}/build/packages/$file" \
            "${clones[1]}/build/packages/$file" 2>/dev/null | wc -l) bytes)"
    fi
done
exit 1
