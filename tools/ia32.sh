#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs itself, as Wine's 32-bit loader
# (Debian's wine32) needs: exits 0 when it does; else prints why not and exits 1.
# tools/setup.sh installs wine32 only where it does, and the rig (tools/rig/loader.py)
# names the reason when it skips the x86 programs' Wine runs.
#
#   bash tools/ia32.sh
set -uo pipefail

# The interpreter of an enabled binfmt_misc handler that takes 32-bit x86 programs (an
# emulator such as qemu-user): then they run, but not natively, and Wine does not work
# under it.
emulator_of_32bit() {
    local entry
    for entry in /proc/sys/fs/binfmt_misc/*; do
        [[ -f $entry && $(head -1 "$entry" 2>/dev/null) == enabled ]] || continue
        # The ELF magic of a 32-bit little-endian file, e_machine (bytes 18-19) EM_386.
        if grep -qE '^magic 7f454c4601.{26}0300' "$entry"; then
            sed -n 's/^interpreter //p' "$entry" | grep . || echo "$entry"
            return 0
        fi
    done
    return 1
}

# Runs the smallest 32-bit x86 Linux program (exit(0) through int 0x80): true when the
# kernel itself runs 32-bit programs.
kernel_runs_32bit() {
    local probe status=0
    probe=$(mktemp /tmp/velmora-ia32.XXXXXX)
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
    # ELF header: executable, i386, entry 0x08048054, one program header at 52.
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' >>"$probe"
    printf '\x00\x00\x00\x00' >>"$probe"
    # One loadable, executable segment: the whole 93-byte file at 0x08048000.
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
    printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
    # mov eax, 1 (exit); xor ebx, ebx; int 0x80
    printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >>"$probe"
    chmod 700 "$probe"
    "$probe" 2>/dev/null || status=$?
    rm -f "$probe"
    return "$status"
}

if emulator=$(emulator_of_32bit); then
    echo "32-bit programs run here only under an emulator ($emulator), under which Wine does not work"
    exit 1
fi
if ! kernel_runs_32bit; then
    echo "this machine's kernel runs no 32-bit program (IA-32 emulation is off)"
    exit 1
fi
