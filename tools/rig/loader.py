"""Which Wine loader runs here, and whether 32-bit Windows programs can run.

Debian's `wine` (and every `wineboot`, `winecfg`..., through `wine-stable`) runs the 32-bit
loader whenever the wine32 package is installed. On a kernel that runs no 32-bit program
(IA-32 emulation left out or switched off) that loader cannot start, and then every Wine
command would fail, 64-bit programs included; where an emulator (qemu-user through
binfmt_misc) runs 32-bit programs instead, the loader starts but Wine crashes under it.
Without wine32, the same `wine` runs the 64-bit loader but first advises installing
wine32:i386 on every call whose WINEDEBUG is not `-all`, which on such a machine would
break 64-bit Wine too. Wherever 32-bit programs cannot run under Wine, the rig puts
tools/rig/wine64/ first on PATH: its `wine` and `wine-stable` run the 64-bit loader
directly, so 64-bit programs run as before and nothing advises wine32."""

import errno
import functools
import os
import subprocess

WINE32_LOADER = "/usr/lib/wine/wine"
SHIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine64")
# Exits 0 where the kernel runs 32-bit x86 programs; else prints why not.
IA32_CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ia32.sh")
BUILT_ONLY = "so the x86 programs are built and checked statically only, and not run under Wine"


@functools.cache
def wine32_status():
    """None when 32-bit Windows programs can run under Wine here, else why not."""
    kernel = subprocess.run(["bash", IA32_CHECK], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=60)
    if kernel.returncode != 0:
        why = kernel.stdout.strip() or f"tools/ia32.sh failed: {kernel.stderr.strip()}"
        return f"{why}, {BUILT_ONLY}"
    if not os.path.exists(WINE32_LOADER):
        return "wine32 is not installed (bash tools/setup.sh installs it)"
    try:
        subprocess.run([WINE32_LOADER, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return f"this machine's kernel runs no 32-bit program (IA-32 emulation is off), {BUILT_ONLY}"
        return f"the 32-bit Wine loader cannot start: {e}"
    return None


def wine_path(path=None):
    """PATH for Wine commands: as given, with the 64-bit loader's shim first where 32-bit
    programs cannot run under Wine."""
    path = os.environ.get("PATH", "") if path is None else path
    if wine32_status() is not None:
        if SHIM not in path.split(os.pathsep):
            return SHIM + os.pathsep + path
    return path
