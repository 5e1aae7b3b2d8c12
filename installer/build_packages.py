#!/usr/bin/env python3
"""Builds the release into one folder: for each architecture given, the program as it
ships, its installer (with makensis) and its portable zip (velmora.exe and LEIA-ME.txt),
and SHA256SUMS over every file. With --download-url, also the manifests of winget
(winget/) and Scoop (scoop/velmora.json) that address these files as
<download url>/<version>/<file>; SHA256SUMS covers them too (see manifests.py). Prints the
paths of what it wrote, one a line.

    x64 (--program):      velmora.exe, VelmoraSetup-<version>.exe,
                          Velmora-<version>-portatil.zip
    x86 (--program-x86):  x86/velmora.exe, VelmoraSetup-<version>-x86.exe,
                          Velmora-<version>-x86-portatil.zip

Each installer installs its own architecture's program, into the same folder and under
the same Uninstall entry, Run value and shortcut: either one replaces the other.

Unsigned, the output depends only on the programs, the sources here and the date
(--source-date-epoch, else $SOURCE_DATE_EPOCH): built twice it is the same bytes.

With a code-signing certificate in the environment, the programs, the uninstallers (before
makensis packs them into the installers) and the installers are signed with Authenticode
(SHA-256) by osslsigncode:
  VELMORA_SIGN_PKCS12         the PKCS#12 file with the certificate, its chain and its key
  VELMORA_SIGN_PASSWORD_FILE  a file whose first line is that file's password
  VELMORA_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server
Removing a signature (osslsigncode remove-signature) gives back the unsigned file."""
import argparse
import hashlib
import os
import pathlib
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # no caches in the source tree
import manifests  # noqa: E402  (beside this script)

HERE = pathlib.Path(__file__).resolve().parent


# The architectures: the NSIS stub each installer is built on, and where the shipped
# program and the packages go (the x64 ones keep the names they have always had).
ARCHES = {
    "x64": {"target": "amd64-unicode", "suffix": "", "program": "velmora.exe"},
    "x86": {"target": "x86-unicode", "suffix": "-x86", "program": "x86/velmora.exe"},
}


def setup_name(version: str, arch: str = "x64") -> str:
    return f"VelmoraSetup-{version}{ARCHES[arch]['suffix']}.exe"


def portable_name(version: str, arch: str = "x64") -> str:
    return f"Velmora-{version}{ARCHES[arch]['suffix']}-portatil.zip"


def program_name(arch: str = "x64") -> str:
    """The shipped program's path inside the release folder."""
    return ARCHES[arch]["program"]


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


ZIP_EPOCH = 315532800  # 1980-01-01, the first date a zip entry can carry


def source_date_epoch(given: int | None) -> int:
    if given is not None:
        return given
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    return int(text) if text.isdigit() else ZIP_EPOCH


def prepare_pe(path: pathlib.Path) -> None:
    """Brings a PE file into the form that signing keeps: its length a multiple of eight
    (the signature is appended eight-byte aligned) and its header checksum set. Removing
    the signature of the signed file then gives back exactly this file. A file in that
    form already (what the linker writes) is left as it is."""
    data = bytearray(path.read_bytes())
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise OSError(f"{path} is not a PE file")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    at = header + 24 + 64  # signature, file header, then the checksum in the optional header
    if data[header:header + 4] != b"PE\0\0" or at + 4 > len(data):
        raise OSError(f"{path} is not a PE file")
    original = bytes(data)
    data += bytes(-len(data) % 8)
    data[at:at + 4] = bytes(4)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = ((total & 0xFFFF) + (total >> 16) + len(data)) & 0xFFFFFFFF
    struct.pack_into("<I", data, at, total)
    if bytes(data) != original:
        partial = path.with_name(path.name + ".part")
        partial.write_bytes(data)
        os.replace(partial, path)


class Signer:
    """Authenticode signing with osslsigncode, configured from the environment."""

    def __init__(self, pkcs12: str, password_file: str, timestamp_url: str | None,
                 tool: str = "osslsigncode"):
        self.pkcs12 = pkcs12
        self.password_file = password_file
        self.timestamp_url = timestamp_url
        self.tool = tool

    @staticmethod
    def from_environment() -> "Signer | None":
        pkcs12 = os.environ.get("VELMORA_SIGN_PKCS12")
        if not pkcs12:
            return None
        password_file = os.environ.get("VELMORA_SIGN_PASSWORD_FILE")
        if not password_file:
            raise ValueError("VELMORA_SIGN_PKCS12 is set but VELMORA_SIGN_PASSWORD_FILE is not")
        for path in (pkcs12, password_file):
            if not os.path.isfile(path):
                raise ValueError(f"signing: no such file {path}")
        return Signer(pkcs12, password_file, os.environ.get("VELMORA_SIGN_TIMESTAMP_URL") or None)

    def sign(self, path: pathlib.Path, description: str) -> None:
        """Signs the PE file in place (SHA-256, time-stamped when a server is given)."""
        prepare_pe(path)
        signed = path.with_name(path.name + ".signed")
        signed.unlink(missing_ok=True)
        command = [self.tool, "sign", "-pkcs12", self.pkcs12, "-readpass", self.password_file,
                   "-h", "sha256", "-n", description]
        if self.timestamp_url:
            command += ["-ts", self.timestamp_url]
        command += ["-in", str(path), "-out", str(signed)]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        if result.returncode != 0:
            signed.unlink(missing_ok=True)
            raise OSError(f"signing {path} failed:\n{result.stdout}")
        os.replace(signed, path)


def finish_pe(partial: pathlib.Path, out: pathlib.Path, signer, description: str) -> None:
    """Signs the PE file `partial` when a certificate is configured (else prepares it as
    prepare_pe does), then renames it to `out`. When anything fails, `partial` is
    removed and `out` is not written."""
    try:
        if signer:
            signer.sign(partial, description)
        else:
            prepare_pe(partial)
        os.replace(partial, out)
    finally:
        partial.unlink(missing_ok=True)


def build_setup(program: pathlib.Path, version: str, out: pathlib.Path, makensis: str,
                site_url: str | None, icon: pathlib.Path | None,
                welcome_bitmap: pathlib.Path | None = None,
                header_bitmap: pathlib.Path | None = None,
                signer: Signer | None = None, arch: str = "x64") -> None:
    # Written beside its final name and renamed once whole (and signed): a failed build
    # leaves no installer behind.
    partial = out.resolve().with_name(out.name + ".part")
    defines = {
        "VERSION": version,
        "VERSION_QUAD": version_quad(version),
        "PROGRAM": str(program),
        "OUTFILE": str(partial),
        "TARGET": ARCHES[arch]["target"],
    }
    if site_url:
        defines["SITE_URL"] = site_url
    if icon:
        defines["ICON"] = str(icon.resolve())
    if welcome_bitmap:
        defines["WELCOME_BITMAP"] = str(welcome_bitmap.resolve())
    if header_bitmap:
        defines["HEADER_BITMAP"] = str(header_bitmap.resolve())
    # makensis runs this on the uninstaller before it packs it (%1 is its path): it is
    # prepared for signing, and signed when a certificate is configured (the child finds
    # it in the same environment).
    defines["FINALIZE_UNINSTALLER"] = " ".join(
        shlex.quote(part) for part in (sys.executable, str(pathlib.Path(__file__).resolve()),
                                       "--sign-file" if signer else "--prepare-file")) + ' "%1"'
    command = [makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8"]
    command += [f"-D{name}={value}" for name, value in defines.items()]
    command.append(str(HERE / "velmora.nsi"))
    # makensis works in the C locale whatever the caller's is.
    environment = dict(os.environ, LC_ALL="C", TZ="UTC")
    try:
        subprocess.run(command, check=True, env=environment)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    finish_pe(partial, out, signer, "Instalador do Velmora")


def build_portable(program: pathlib.Path, version: str, out: pathlib.Path, epoch: int) -> None:
    # Every entry in a fixed order, dated with the release's date (UTC), with the same
    # made-by system and permissions whatever the umask: the same inputs give the same zip.
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    partial = out.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, data in (("velmora.exe", program.read_bytes()),
                           ("LEIA-ME.txt", readme_text(version))):
            entry = zipfile.ZipInfo(name, date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            archive.writestr(entry, data)
    os.replace(partial, out)


def write_sums(folder: pathlib.Path, names: list[str]) -> pathlib.Path:
    """SHA256SUMS in the format `sha256sum -c` reads, names in a fixed order."""
    lines = []
    for name in sorted(names):
        digest = hashlib.sha256((folder / name).read_bytes()).hexdigest()
        lines.append(f"{digest}  {name}\n")
    path = folder / "SHA256SUMS"
    path.write_text("".join(lines), encoding="ascii")
    return path


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", type=pathlib.Path, help="velmora.exe for x64")
    parser.add_argument("--program-x86", type=pathlib.Path, help="velmora.exe for x86")
    parser.add_argument("--version")
    parser.add_argument("--out-dir", type=pathlib.Path)
    parser.add_argument("--site-url")
    parser.add_argument("--download-url",
                        help="where the release's files are published (https): writes the "
                             "winget and Scoop manifests")
    parser.add_argument("--icon", type=pathlib.Path)
    parser.add_argument("--welcome-bitmap", type=pathlib.Path,
                        help="the picture of the welcome and finish pages (164x314 BMP)")
    parser.add_argument("--header-bitmap", type=pathlib.Path,
                        help="the picture in the other pages' header (150x57 BMP)")
    parser.add_argument("--source-date-epoch", type=int,
                        help="the release's date in seconds since 1970 (default: "
                             "$SOURCE_DATE_EPOCH, else 1980-01-01)")
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--only", choices=("setup", "portable"),
                        help="build one of the two packages only (no SHA256SUMS)")
    parser.add_argument("--sign-file", type=pathlib.Path,
                        help="only sign this PE file in place with the configured certificate")
    parser.add_argument("--prepare-file", type=pathlib.Path,
                        help="only prepare this PE file in place for signing")
    args = parser.parse_args()

    try:
        signer = Signer.from_environment()
    except ValueError as error:
        print(f"build_packages: {error}", file=sys.stderr)
        return 2
    if args.prepare_file:
        try:
            prepare_pe(args.prepare_file)
        except OSError as error:
            print(f"build_packages: {error}", file=sys.stderr)
            return 1
        return 0
    if args.sign_file:
        if not signer:
            print("build_packages: --sign-file needs VELMORA_SIGN_PKCS12", file=sys.stderr)
            return 2
        try:
            signer.sign(args.sign_file, "Desinstalador do Velmora")
        except OSError as error:
            print(f"build_packages: {error}", file=sys.stderr)
            return 1
        return 0
    if not ((args.program or args.program_x86) and args.version and args.out_dir):
        parser.error("--program or --program-x86, --version and --out-dir are required")
    if args.download_url and not args.site_url:
        parser.error("--download-url needs --site-url (the manifests name the site)")
    try:
        version_quad(args.version)
        if args.download_url:
            args.download_url = manifests.check_download_url(args.download_url)
    except ValueError as error:
        print(f"build_packages: {error}", file=sys.stderr)
        return 2
    args.out_dir.mkdir(parents=True, exist_ok=True)
    epoch = source_date_epoch(args.source_date_epoch)
    programs = [(arch, path) for arch, path in (("x64", args.program), ("x86", args.program_x86))
                if path]
    try:
        written = []
        setups, portables = {}, {}
        for arch, program in programs:
            program = program.resolve()
            if args.only is None:
                # The program as it ships, signed when a certificate is configured; the
                # installer and the zip carry this copy.
                shipped = args.out_dir / program_name(arch)
                shipped.parent.mkdir(exist_ok=True)
                partial = shipped.with_name("velmora.exe.part")
                shutil.copyfile(program, partial)
                finish_pe(partial, shipped, signer, "Velmora")
                program = shipped
                written.append(program)
            if args.only in (None, "setup"):
                setup = args.out_dir / setup_name(args.version, arch)
                build_setup(program, args.version, setup, args.makensis, args.site_url,
                            args.icon, args.welcome_bitmap, args.header_bitmap, signer, arch)
                written.append(setup)
                setups[arch] = setup
            if args.only in (None, "portable"):
                portable = args.out_dir / portable_name(args.version, arch)
                build_portable(program, args.version, portable, epoch)
                written.append(portable)
                portables[arch] = portable
        if args.only is None and args.download_url:
            # After the files they name (signed by now), before SHA256SUMS.
            written += manifests.write_all(args.out_dir, args.version, args.site_url,
                                           args.download_url, epoch, setups, portables,
                                           portable_name)
        if args.only is None:
            names = [path.relative_to(args.out_dir).as_posix() for path in written]
            written.append(write_sums(args.out_dir, names))
        for path in written:
            print(path)
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        print(f"build_packages: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
