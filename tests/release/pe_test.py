#!/usr/bin/env python3
"""What the PE headers of velmora.exe promise, read from the file itself:

- its load-time imports (and delay-load imports, if any) name KnownDLLs only: DLLs that
  Windows always takes from System32, whatever lies beside the program (any other name
  would be looked for in the program's folder first, before the program runs);
- ASLR with relocations to make it work, high-entropy ASLR (64-bit images), and NX.

    python3 tests/release/pe_test.py --program velmora.exe [--results FILE]
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
sys.dont_write_bytecode = True

import rig  # noqa: E402
from rig import Failure  # noqa: E402

# The KnownDLLs that every Windows from 7 to 11 lists (HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs), and ntdll, which is always the system's.
KNOWN_DLLS = {"advapi32", "clbcatq", "comdlg32", "difxapi", "gdi32", "imagehlp", "imm32", "kernel32",
              "msctf", "msvcrt", "normaliz", "nsi", "ntdll", "ole32", "oleaut32", "psapi", "sechost",
              "setupapi", "shell32", "shlwapi", "user32", "wldap32", "ws2_32"}

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
IMPORT, BASERELOC, DELAY_IMPORT = 1, 5, 13


class Image:
    """The headers, sections and data directories of a PE file."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Failure("not a PE file (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise Failure("not a PE file (no PE signature)")
        _, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in (0x10B, 0x20B):
            raise Failure(f"unknown optional header magic {magic:#x}")
        self.pe32_plus = magic == 0x20B
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + (112 if self.pe32_plus else 96)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise Failure(f"RVA {rva:#x} lies in no section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def dll_names(self, index, size, name_field):
        """The DLL names of an import (or delay-import) directory: descriptors of `size`
        bytes, the name's RVA at `name_field`, ended by one of zeros."""
        rva, length = self.directory(index)
        names = []
        if not rva or not length:
            return names
        at = self.offset(rva)
        while True:
            entry = self.data[at:at + size]
            if entry == bytes(size):
                return names
            names.append(self.text(struct.unpack_from("<I", entry, name_field)[0]))
            at += size

    def imports(self):
        return self.dll_names(IMPORT, 20, 12) + self.dll_names(DELAY_IMPORT, 32, 4)


def check_imports(image):
    names = image.imports()
    if not names:
        raise Failure("no imports found")
    foreign = sorted(n for n in names if n.lower().removesuffix(".dll") not in KNOWN_DLLS)
    if foreign:
        raise Failure(f"load-time imports that are not KnownDLLs: {foreign} (all: {names})")
    print(f"    imports: {' '.join(names)}")


def check_header(image):
    want = {"DYNAMIC_BASE (ASLR)": DYNAMIC_BASE, "NX_COMPAT (DEP)": NX_COMPAT}
    if image.pe32_plus:
        want["HIGH_ENTROPY_VA (64-bit ASLR)"] = HIGH_ENTROPY_VA
    missing = [name for name, bit in want.items() if not image.dll_characteristics & bit]
    if missing:
        raise Failure(f"DllCharacteristics {image.dll_characteristics:#06x} lacks {missing}")
    # ASLR moves the image only when it can be relocated.
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not image.directory(BASERELOC)[1]:
        raise Failure("no base relocations: the image cannot be moved, whatever DYNAMIC_BASE says")
    print(f"    DllCharacteristics {image.dll_characteristics:#06x}, "
          f"{image.directory(BASERELOC)[1]} bytes of relocations")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--results")
    args = ap.parse_args()
    report = rig.Report("pe_header")
    with open(args.program, "rb") as f:
        data = f.read()
    image = None
    with report.case("readable"):
        image = Image(data)
    if image:
        with report.case("imports_are_known_dlls"):
            check_imports(image)
        with report.case("aslr_relocations_nx"):
            check_header(image)
    if args.results:
        report.write(args.results)
    return 1 if report.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
