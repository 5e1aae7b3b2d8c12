"""Which Wine loader runs here, and whether 32-bit Windows programs can run.

Debian's `wine` (and every `wineboot`, `winecfg`..., through `wine-stable`) runs the 32-bit
loader whenever the wine32 package is installed. On a kernel that runs no 32-bit program
(IA-32 emulation left out or switched off) that loader cannot start, and then every Wine
command would fail, 64-bit programs included; where an emulator (qemu-user through
binfmt_misc) runs 32-bit programs instead, the loader starts but Wine crashes under it.
There the rig puts tools/rig/wine64/ first on PATH: its `wine` and `wine-stable` run the
64-bit loader, so 64-bit programs run as before; 32-bit ones cannot run at all on such a
machine."""

import errno
import functools
import glob
import os
import re
import subprocess

WINE32_LOADER = "/usr/lib/wine/wine"
SHIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine64")


def emulator_of_32bit():
    """The interpreter of an enabled binfmt_misc handler that takes 32-bit x86 programs
    (an emulator such as qemu-user), or None. Under one, the 32-bit loader starts but Wine
    does not work."""
    for entry in glob.glob("/proc/sys/fs/binfmt_misc/*"):
        try:
            with open(entry) as f:
                text = f.read()
        except OSError:
            continue
        # The ELF magic of a 32-bit little-endian file, e_machine (bytes 18-19) EM_386.
        if text.startswith("enabled") and re.search(r"^magic 7f454c4601.{26}0300", text, re.M):
            found = re.search(r"^interpreter (.*)$", text, re.M)
            return found[1] if found else entry
    return None


@functools.cache
def wine32_status():
    """None when 32-bit Windows programs can run under Wine here, else why not."""
    if not os.path.exists(WINE32_LOADER):
        return "wine32 is not installed"
    emulator = emulator_of_32bit()
    if emulator:
        return f"32-bit programs run only under an emulator here ({emulator})"
    try:
        subprocess.run([WINE32_LOADER, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return "this kernel runs no 32-bit program (IA-32 emulation is off)"
        return f"the 32-bit Wine loader cannot start: {e}"
    return None


def wine_path(path=None):
    """PATH for Wine commands: as given, with the 64-bit loader's shim first where the
    32-bit loader is installed but cannot run."""
    path = os.environ.get("PATH", "") if path is None else path
    if os.path.exists(WINE32_LOADER) and wine32_status() is not None:
        if SHIM not in path.split(os.pathsep):
            return SHIM + os.pathsep + path
    return path
