#!/usr/bin/env python3
"""Builds the two packages of a velmora.exe: the installer VelmoraSetup-<version>.exe
(with makensis) and the portable zip Velmora-<version>-portatil.zip (velmora.exe and
LEIA-ME.txt). Prints the paths of what it wrote, one a line."""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent


def setup_name(version: str) -> str:
    return f"VelmoraSetup-{version}.exe"


def portable_name(version: str) -> str:
    return f"Velmora-{version}-portatil.zip"


def version_quad(version: str) -> str:
    """The version with four numeric parts, as a Windows version resource wants it."""
    if not re.fullmatch(r"\d+(\.\d+){0,3}", version):
        raise ValueError(f"not a version of up to four numbers: {version!r}")
    parts = version.split(".")
    if any(int(p) > 65535 for p in parts):
        raise ValueError(f"version parts must be at most 65535: {version!r}")
    return ".".join(parts + ["0"] * (4 - len(parts)))


def readme_text(version: str) -> bytes:
    """LEIA-ME.txt as Windows' Notepad reads it best: UTF-8 with a BOM, CRLF lines."""
    text = (HERE / "LEIA-ME.txt").read_text(encoding="utf-8").replace("@VERSION@", version)
    lines = text.replace("\r\n", "\n").split("\n")
    return "\ufeff".encode() + "\r\n".join(lines).encode()


def build_setup(program: pathlib.Path, version: str, out: pathlib.Path, makensis: str,
                site_url: str | None, icon: pathlib.Path | None) -> None:
    defines = {
        "VERSION": version,
        "VERSION_QUAD": version_quad(version),
        "PROGRAM": str(program),
        "OUTFILE": str(out),
    }
    if site_url:
        defines["SITE_URL"] = site_url
    if icon:
        defines["ICON"] = str(icon)
    command = [makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8"]
    command += [f"-D{name}={value}" for name, value in defines.items()]
    command.append(str(HERE / "velmora.nsi"))
    subprocess.run(command, check=True)


def build_portable(program: pathlib.Path, version: str, out: pathlib.Path) -> None:
    # Entries dated like the program, so that the same program gives the same zip.
    stamp = max(program.stat().st_mtime, 315532800)  # zip dates start in 1980
    date_time = time.gmtime(stamp)[:6]
    partial = out.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, data in (("velmora.exe", program.read_bytes()),
                           ("LEIA-ME.txt", readme_text(version))):
            entry = zipfile.ZipInfo(name, date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data)
    os.replace(partial, out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, type=pathlib.Path, help="velmora.exe")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out-dir", required=True, type=pathlib.Path)
    parser.add_argument("--site-url")
    parser.add_argument("--icon", type=pathlib.Path)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--only", choices=("setup", "portable"),
                        help="build one of the two packages only")
    args = parser.parse_args()

    try:
        version_quad(args.version)
    except ValueError as error:
        print(f"build_packages: {error}", file=sys.stderr)
        return 2
    args.out_dir.mkdir(parents=True, exist_ok=True)
    program = args.program.resolve()
    try:
        if args.only in (None, "setup"):
            setup = args.out_dir / setup_name(args.version)
            build_setup(program, args.version, setup, args.makensis, args.site_url, args.icon)
            print(setup)
        if args.only in (None, "portable"):
            portable = args.out_dir / portable_name(args.version)
            build_portable(program, args.version, portable)
            print(portable)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"build_packages: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
