#!/usr/bin/env python3
"""The installers and the portable zips, tried as a user would: each scenario installs,
upgrades or removes Velmora under Wine in a fresh copy of a pristine prefix. Writes its
results as JUnit-style XML.

With --setup-x86 (and --portable-x86, --program-x86) the x86 release is tried too: its
packages, its install, start and uninstall on 64-bit Windows, an x86 install replaced by
the x64 installer, and the x86 installer in a 32-bit prefix (WINEARCH=win32). Those that
run the x86 installer are skipped, saying why, where Wine runs no 32-bit program.

The silent install is run as winget runs it, with the switch that the winget installer
manifest (--winget-installer) gives, and the Uninstall entry it writes is held against the
manifest's ProductCode and AppsAndFeaturesEntries, which winget matches installed copies by.

Runs under the WINEPREFIX/DISPLAY set-up of tools/wine-env.sh: VELMORA_PRISTINE_PREFIX
names the prefix to copy (made here when it is not set) and DISPLAY the X display."""
import argparse
import contextlib
import hashlib
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import yaml

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
sys.dont_write_bytecode = True  # no caches in the source tree

import rig  # noqa: E402  (prefixes and the report)
from rig import PATIENCE, Failure, Skip, windows_path as windows_of  # noqa: E402
from rig.refusal import refusal  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
# Task Manager's mark for a Run value whose start the user turned off.
DISABLED_MARK = bytes([3] + [0] * 11)
MACHINE_UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
# How long a program must keep running to count as a running copy.
SETTLE_SECONDS = 3.0
# The version of the older release that upgrades start from.
OLD_VERSION = "0.9.0"
# How long the installer and the uninstaller wait for a file held by another program.
FILE_WAIT_SECONDS = 30
# Their exit statuses (velmora.nsi).
STATUS_FILE_HELD = 4


def check(condition, message):
    if not condition:
        raise Failure(message)


def equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


# ---------------------------------------------------------------------------------------
def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


class Prefix(rig.Prefix):
    """A throw-away copy of the pristine prefix, with the processes started in it."""

    def __init__(self, pristine: pathlib.Path, folder: pathlib.Path, extra=None):
        self.folder = folder
        folder.mkdir(parents=True)
        super().__init__(folder / "prefix", env={
            # No desktop entries in the Unix home for the shortcuts made here.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            # Should a program try the network, it reaches a closed local port.
            "HTTPS_PROXY": "http://127.0.0.1:9", "NO_PROXY": "", **(extra or {})})
        self.path = pathlib.Path(self.path)
        # The Windows path of tools/win's run_uninstall, where it can run here.
        self.run_uninstall = None
        rig.copy_prefix(pristine, self.path)
        users = [p.name for p in (self.path / "drive_c/users").iterdir() if p.name != "Public"]
        check(len(users) == 1, f"one user folder in the prefix, found {users}")
        # One wineserver for the whole scenario: without it every command would start
        # the prefix's services anew.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)

    def start(self, *args, env=None, stdout=None, stderr=None):
        """Starts a Windows program; what it and Wine write goes to a log of its own in the
        scenario's folder (`process.log`), so that a program that ends early can be told
        from one that Wine could not start."""
        if stdout is not None or stderr is not None:
            return super().start(*args, env=env, stdout=stdout or subprocess.DEVNULL,
                                 stderr=stderr or subprocess.DEVNULL)
        log = self.folder / f"start-{len(self.started) + 1}.log"
        with log.open("wb") as sink:
            process = super().start(*args, env=env, stdout=sink, stderr=subprocess.STDOUT)
        process.log = log
        return process

    # Paths of the user's folders, Windows and Unix.
    def win_profile(self, *parts):
        return "\\".join([rf"C:\users\{self.user}", *parts])

    def unix(self, windows_path: str) -> pathlib.Path:
        check(windows_path[:3].upper() == "C:\\", f"a path on C: {windows_path!r}")
        return self.path / "drive_c" / pathlib.PureWindowsPath(windows_path[3:]).as_posix()

    def reg_values(self, key):
        """The values of a key as {name: data}, strings as text and DWORDs as numbers, or
        None when the key is missing. Read through an export, which keeps every
        character (the console's code page would not)."""
        file = self.folder / "export.reg"
        file.unlink(missing_ok=True)
        if self.run("reg", "export", key, windows_of(file), "/y").returncode != 0:
            return None
        text = file.read_bytes().decode("utf-16")
        values = {}
        headers = 0
        for line in text.splitlines():
            string = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
            number = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=dword:([0-9a-fA-F]{8})', line)
            binary = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=hex:([0-9a-fA-F,]*)', line)
            if binary:
                values[unescape(binary[1])] = bytes.fromhex(binary[2].replace(",", ""))
            elif string:
                values[unescape(string[1])] = unescape(string[2])
            elif number:
                values[unescape(number[1])] = int(number[2], 16)
            elif line.startswith("["):
                # The key comes first, then its subkeys: only the key's own values.
                headers += 1
                if headers > 1:
                    break
        return values

    def reg_subkeys(self, key):
        result = self.run("reg", "query", key)
        check(result.returncode == 0, f"{key} is there")
        lines = result.stdout.decode("utf-8", "replace").splitlines()
        prefix = key.replace("HKCU", "HKEY_CURRENT_USER", 1) + "\\"
        return [l.strip()[len(prefix):] for l in lines if l.strip().startswith(prefix)]

    def set_run_value(self, data, mark=None):
        """Writes (or, with None, deletes) the start-with-Windows value "Velmora", and
        beside it Task Manager's mark for it when one is given."""
        if data is None:
            self.run("reg", "delete", RUN_KEY, "/v", "Velmora", "/f")
            return
        escaped = data.replace("\\", "\\\\").replace('"', '\\"')
        text = ("Windows Registry Editor Version 5.00\r\n\r\n"
                r"[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]" "\r\n"
                f'"Velmora"="{escaped}"\r\n')
        if mark is not None:
            text += ("\r\n" r"[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer"
                     r"\StartupApproved\Run]" "\r\n"
                     f'"Velmora"=hex:{",".join(f"{b:02x}" for b in mark)}\r\n')
        file = self.folder / "run.reg"
        file.write_text(text, encoding="utf-16")
        result = self.run("reg", "import", windows_of(file))
        check(result.returncode == 0, "reg import of the Run value")

    def processes(self, marker: bytes):
        """Ids of the processes of this prefix whose command line holds `marker`."""
        return self.pids(lambda cmdline: marker.lower() in cmdline.lower())

    @classmethod
    def win32(cls, folder: pathlib.Path):
        """A new 32-bit prefix (WINEARCH=win32): 32-bit Windows, without WoW64."""
        folder.mkdir(parents=True)
        arch = {"WINEARCH": "win32"}
        subprocess.run(["wineboot", "-i"], env=rig.wine_env(folder / "prefix", extra=arch), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=rig.wine_env(folder / "prefix"), check=True)
        rig.forget_server(folder / "prefix")
        return cls(folder / "prefix", folder / "copy", arch)

    def close(self, keep):
        # The prefix's own wineserver, and with it what still runs in this prefix only.
        self.stop()
        if not keep:
            shutil.rmtree(self.folder, ignore_errors=True)


def wait_exit(process, seconds):
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(seconds)
    return process.poll()


def keeps_running(process):
    """True when the program is still running a few seconds after Wine has loaded it; a
    program that ended by itself must have ended well."""
    # Once loaded, the process shows the Windows command line instead of the loader's.
    cmdline = pathlib.Path(f"/proc/{process.pid}/cmdline")
    deadline = time.monotonic() + PATIENCE
    while process.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(OSError):
            if not cmdline.read_bytes().startswith(b"/"):
                break
        time.sleep(0.05)
    status = wait_exit(process, SETTLE_SECONDS)
    if status is None:
        return True
    if status != 0:
        # What Wine wrote tells a program that Wine could not start (or ended for it: no
        # display, no server) from one that ended by itself.
        written = process.log.read_bytes() if hasattr(process, "log") else b""
        reason = refusal(status, written)
        tail = b" / ".join(written.strip().splitlines()[-4:]).decode("utf-8", "replace")
        raise Failure(f"exit status of the program that ended by itself: expected 0, got {status}"
                      + (f"; {reason}" if reason else "")
                      + (f"; it and Wine wrote {tail!r}" if tail else "; nothing was written"))
    return False


# ---------------------------------------------------------------------------------------
def fixed_version(exe: bytes):
    """The file and product versions in an executable's VS_FIXEDFILEINFO, as dotted text."""
    at = exe.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, "a version resource")
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", exe, at)
    dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls)


def pe_machine(exe: bytes):
    """The machine type in a PE file's header (0x8664 x64, 0x14c x86)."""
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    check(exe[header:header + 4] == b"PE\0\0", "a PE file")
    return struct.unpack_from("<H", exe, header + 4)[0]


def asks_no_elevation(exe: bytes, what):
    """The manifest Windows reads to decide on an administrator prompt."""
    manifest = re.search(rb"<requestedExecutionLevel[^>]*>", exe)
    check(manifest, f"{what} has a requested execution level")
    check(b'level="asInvoker"' in manifest[0], f"{what} runs as the invoker: {manifest[0]!r}")


def files_outside_profile(prefix: Prefix):
    drive = prefix.path / "drive_c"
    profile = drive / "users" / prefix.user
    found = set()
    for folder, dirs, files in os.walk(drive):
        if pathlib.Path(folder) == profile:
            dirs.clear()
            continue
        found.update(str(pathlib.Path(folder, f).relative_to(drive)) for f in files)
    return found


class Installed:
    """Where an install puts things, for one install folder."""

    def __init__(self, prefix: Prefix, folder: str):
        self.prefix = prefix
        self.folder = folder
        self.exe = folder + r"\velmora.exe"
        self.uninstaller = folder + r"\desinstalar.exe"
        self.shortcut = prefix.unix(prefix.win_profile(
            r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Velmora.lnk"))

    def entry(self):
        return self.prefix.reg_values(UNINSTALL_KEY + r"\Velmora")

    def run_uninstaller(self):
        """Runs the entry's QuietUninstallString as winget does (the command line as the
        entry holds it, waited for) and returns its exit status."""
        if self.prefix.run_uninstall:
            return self.prefix.run(self.prefix.run_uninstall, "Velmora", timeout=120).returncode
        # Where the helper cannot run (a 32-bit prefix), through Wine's own command line,
        # which keeps arguments without spaces as they are.
        quiet = self.entry()["QuietUninstallString"]
        match = re.fullmatch(r'"([^"]+)" ([^ "]+(?: [^ "]+)*)', quiet)
        check(match, f"QuietUninstallString is a quoted path and arguments without spaces: {quiet!r}")
        return self.prefix.run(match[1], *match[2].split(), timeout=120).returncode

    def uninstall(self, timeout=PATIENCE):
        """Uninstalls as winget does. When the uninstaller returns, with 0, the program,
        its shortcut and the Uninstall entry are gone; the uninstaller's own file and the
        folder go once it has ended, removed by its copy in the temporary folder, which
        carries "_?=" and the folder on its command line."""
        equal(self.run_uninstaller(), 0, "exit status of the uninstaller")
        check(self.entry() is None, "the Uninstall entry is removed when the uninstaller returns")
        check(not self.prefix.unix(self.exe).exists(), f"{self.exe} is removed when the uninstaller returns")
        check(not self.shortcut.exists(), "the shortcut is removed when the uninstaller returns")
        wait_for(lambda: not self.prefix.processes(b"_?="), timeout, "the uninstaller's copy ended")
        # Each uninstall leaves its copy in the temporary folder (it cannot delete itself);
        # the next one removes it.
        profile = self.prefix.unix(self.prefix.win_profile())
        copies = sorted(str(p.relative_to(profile)) for p in profile.rglob("desinstalar*.exe"))
        check(len(copies) <= 1, f"one uninstaller's copy left at most: {copies}")

    def check_in_place(self, program: bytes, version: str):
        unix_exe = self.prefix.unix(self.exe)
        check(unix_exe.is_file(), f"{self.exe} is there")
        check(unix_exe.read_bytes() == program, f"{self.exe} is the program of {version}")
        check(self.prefix.unix(self.uninstaller).is_file(), f"{self.uninstaller} is there")
        check(self.shortcut.is_file(), f"the Start-menu shortcut {self.shortcut.name} is there")
        link = self.shortcut.read_bytes().lower()
        check(self.exe.lower().encode() in link or self.exe.lower().encode("utf-16-le") in link,
              f"the shortcut starts {self.exe}")
        entry = self.entry()
        check(entry is not None, "the Uninstall entry is there")
        size = sum(self.prefix.unix(p).stat().st_size for p in (self.exe, self.uninstaller))
        expected = {
            "DisplayName": "Velmora",
            "DisplayVersion": version,
            "Publisher": "Velmora",
            "DisplayIcon": self.exe + ",0",
            "InstallLocation": self.folder,
            "UninstallString": f'"{self.uninstaller}" _?={self.folder}',
            "QuietUninstallString": f'"{self.uninstaller}" /S _?={self.folder}',
            "EstimatedSize": (size + 1023) // 1024,
        }
        for name, value in expected.items():
            equal(entry.get(name), value, f"Uninstall value {name}")

    def check_removed(self):
        check(not self.prefix.unix(self.folder).exists(), f"{self.folder} is removed")
        check(not self.shortcut.exists(), "the Start-menu shortcut is removed")
        check(self.entry() is None, "the Uninstall entry is removed")


# ---------------------------------------------------------------------------------------
class Suite:
    def __init__(self, args, results: rig.Report, work: pathlib.Path, pristine: pathlib.Path):
        self.args = args
        self.results = results
        self.work = work
        self.pristine = pristine
        self.program = args.program.read_bytes()
        self.prefixes = 0
        # The release of each architecture: its installer, its zip, its program's bytes,
        # and the mark its test cases' names carry (none for x64, as always).
        self.releases = {"x64": (args.setup, args.portable, self.program, "")}
        if args.setup_x86:
            self.releases["x86"] = (args.setup_x86, args.portable_x86,
                                    args.program_x86.read_bytes(), " (x86)")
        # Why an x86 installer cannot run here, or None.
        self.wine32 = rig.wine32_status()
        self.winget = yaml.safe_load(args.winget_installer.read_text(encoding="utf-8"))

    @contextlib.contextmanager
    def prefix(self, name):
        self.prefixes += 1
        prefix = Prefix(self.pristine, self.work / f"{self.prefixes}-{name}")
        prefix.run_uninstall = windows_of(self.args.run_uninstall)
        try:
            yield prefix
        finally:
            prefix.close(self.args.keep)

    def default_install(self, prefix):
        return Installed(prefix, prefix.win_profile(r"AppData\Local\Programs\Velmora"))

    def config_path(self, prefix):
        return prefix.unix(prefix.win_profile(r"AppData\Roaming\Velmora\config.ini"))

    def write_config(self, prefix):
        """A config.ini of the user's. Its password is one character short, so that the
        program shows its first-run guidance and stays off the network."""
        path = self.config_path(prefix)
        path.parent.mkdir(parents=True, exist_ok=True)
        data = b"id=teste-instalador\r\nsenha=12345\r\n"
        path.write_bytes(data)
        return data

    def install(self, prefix, setup, folder=None, switches="/S", status=0):
        if folder:
            # /D= takes the rest of the command line, spaces included, and no quotation
            # marks: through cmd, which hands the line on as it is.
            result = prefix.run("cmd", "/c", f"{windows_of(setup)} {switches} /D={folder}")
        else:
            result = prefix.run(windows_of(setup), *switches.split())
        equal(result.returncode, status, f"exit status of {setup.name} {switches}")

    def winget_meaning(self, status):
        """What winget makes of an installer's exit status: the manifest's
        ExpectedReturnCodes."""
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
                 for c in self.winget.get("ExpectedReturnCodes", [])}
        return codes.get(status)

    def older_release(self):
        """An older release's installer: other program bytes (an extra block at the end
        of the file keeps it a valid executable) and a lower version. Built once."""
        old_program = self.work / "old" / "velmora.exe"
        old_setup = old_program.parent / f"VelmoraSetup-{OLD_VERSION}.exe"
        if not old_setup.exists():
            old_program.parent.mkdir(exist_ok=True)
            old_program.write_bytes(self.program + b"\0" * 512)
            subprocess.run([sys.executable, str(self.args.build_script), "--only", "setup",
                            "--program", str(old_program), "--version", OLD_VERSION,
                            "--out-dir", str(old_program.parent)], check=True,
                           stdout=subprocess.DEVNULL)
        return old_setup, old_program.read_bytes()

    def hold(self, prefix, path, seconds):
        """Another program (tools/win's hold_file) holds the file open, sharing it for
        reading only, for `seconds`; returns once it holds it."""
        output = self.work / f"hold-{prefix.folder.name}.txt"
        with output.open("wb") as sink:
            holder = prefix.start(windows_of(self.args.hold_file), path, str(seconds), stdout=sink)
        wait_for(lambda: b"held" in output.read_bytes() or holder.poll() is not None, PATIENCE,
                 "hold_file holds the file")
        check(holder.poll() is None, f"hold_file holds {path}")
        return holder

    def running(self, prefix, exe):
        """Ids of the processes of the prefix that run the executable at the Windows path
        `exe`, by the image the system loaded for each (tools/win's list_processes), not
        by a command line, which another program may hold the path in."""
        listed = prefix.run(windows_of(self.args.list_processes), stderr=False)
        check(listed.returncode == 0, "list_processes lists the running processes")
        found = []
        for line in listed.stdout.decode("utf-8", "replace").splitlines():
            pid, _, image = line.partition("\t")
            if pid.strip().isdigit() and image.strip().lower() == exe.lower():
                found.append(int(pid))
        return found

    def check_winget_entry(self, prefix, setup, arch):
        """The installer that winget would fetch, and the Uninstall entry by which winget
        knows the package installed, and in which version."""
        manifest = self.winget
        installers = {i["Architecture"]: i for i in manifest["Installers"]}
        equal(installers[arch]["InstallerSha256"].lower(),
              hashlib.sha256(setup.read_bytes()).hexdigest(), "the manifest's hash of the installer run")
        (expected,) = manifest["AppsAndFeaturesEntries"]
        equal(expected.get("ProductCode"), manifest["ProductCode"], "the entry's ProductCode")
        equal([k for k in prefix.reg_subkeys(UNINSTALL_KEY) if "velmora" in k.lower()],
              [manifest["ProductCode"]], "Uninstall entries")
        entry = prefix.reg_values(UNINSTALL_KEY + "\\" + manifest["ProductCode"])
        check(entry is not None, f"an Uninstall entry named {manifest['ProductCode']!r}")
        for name in ("DisplayName", "Publisher"):
            equal(entry.get(name), expected[name], f"Uninstall value {name} against the manifest")
        # Left out of the manifest where it is the package's version.
        equal(entry.get("DisplayVersion"), expected.get("DisplayVersion", manifest["PackageVersion"]),
              "Uninstall value DisplayVersion against the manifest")
        equal(entry.get("DisplayVersion"), manifest["PackageVersion"], "the installed version")

    # -----------------------------------------------------------------------------------
    def packages(self, arch="x64"):
        version = self.args.version
        setup, portable, program, mark = self.releases[arch]
        with self.results.case("packages carry the version and hold what they should" + mark):
            quad = ".".join((version.split(".") + ["0"] * 4)[:4])
            equal(fixed_version(setup.read_bytes()), (quad, quad), "installer version resource")
            equal(fixed_version(program), (quad, quad), "program version resource")
            asks_no_elevation(setup.read_bytes(), "the installer")
            # The installer's own stub is of its architecture: an x86 one starts on 32-bit
            # Windows, and each carries the program of its architecture.
            machine = {"x64": 0x8664, "x86": 0x14C}[arch]
            equal(pe_machine(setup.read_bytes()), machine, "the installer's machine type")
            equal(pe_machine(program), machine, "the program's machine type")

            with zipfile.ZipFile(portable) as archive:
                check(archive.testzip() is None, "the zip reads back without errors")
                equal(sorted(archive.namelist()), ["LEIA-ME.txt", "velmora.exe"], "zip entries")
                check(archive.read("velmora.exe") == program, "the zip holds the program")
                readme = archive.read("LEIA-ME.txt")
            check(readme.startswith(b"\xef\xbb\xbf"), "LEIA-ME.txt starts with a UTF-8 BOM")
            text = readme[3:].decode("utf-8")
            check("\n" not in text.replace("\r\n", ""), "LEIA-ME.txt has Windows line ends")
            check(rf"%APPDATA%\Velmora\config.ini" in text, "LEIA-ME.txt says where config.ini goes")
            check(f"Velmora {version}" in text and "@" not in text, "LEIA-ME.txt names the version")

    # -----------------------------------------------------------------------------------
    def skipped_x86(self, names):
        """True (and the cases skipped) when no x86 installer can run here."""
        if self.wine32 is None:
            return False
        for name in names:
            with self.results.case(name):
                raise Skip(f"no 32-bit programs under Wine here: {self.wine32}")
        return True

    def install_start_uninstall(self, arch="x64"):
        setup, _, program_bytes, mark = self.releases[arch]
        steps = [name + mark for name in (
            "silent install puts files, shortcut and Uninstall entry in the user's folders",
            "installed as winget installs it, the Uninstall entry is the one the winget "
            "manifest names (ProductCode, AppsAndFeaturesEntries)",
            "the installed program starts",
            "silent uninstall removes files, shortcut, entry and its own Run value, keeps config.ini",
            "uninstall ends the installed copy and leaves a copy run from elsewhere")]
        if arch != "x64" and self.skipped_x86(steps):
            return
        with self.prefix("install" + arch) as prefix:
            installed = self.default_install(prefix)
            ok = False
            with self.results.case(steps[0]):
                before = files_outside_profile(prefix)
                self.install(prefix, setup, switches=self.winget["InstallerSwitches"]["Silent"])
                installed.check_in_place(program_bytes, self.args.version)
                asks_no_elevation(prefix.unix(installed.uninstaller).read_bytes(), "the uninstaller")
                added = files_outside_profile(prefix) - before
                check(not added, f"nothing written outside the user's profile: {sorted(added)[:5]}")
                check(prefix.reg_values(MACHINE_UNINSTALL_KEY) is None, "no machine-wide entry")
                check("Velmora" not in (prefix.reg_values(RUN_KEY) or {}),
                      "the installer does not make the program start with Windows")
                check(not self.config_path(prefix).parent.exists(),
                      "the installer writes nothing into the program's configuration folder")
                check(not prefix.processes(installed.exe.encode()), "a silent install starts nothing")
                ok = True
            if not ok:
                return self.not_reached(steps[1:])
            with self.results.case(steps[1]):
                self.check_winget_entry(prefix, setup, arch)

            config = self.write_config(prefix)
            running = None
            with self.results.case(steps[2]):
                program = prefix.start(installed.exe)
                # With a config.ini it rejects, it shows its first-run guidance and waits.
                running = keeps_running(program)
                check(running, "the program keeps running")

            # A second copy, run from a folder of its own as the portable package is.
            portable = prefix.unix(r"C:\portatil\velmora.exe")
            portable.parent.mkdir(parents=True)
            portable.write_bytes(program_bytes)
            other = prefix.start(r"C:\portatil\velmora.exe") if running else None

            with self.results.case(steps[3]):
                prefix.set_run_value(f'"{installed.exe}"')
                installed.uninstall()
                installed.check_removed()
                check("Velmora" not in (prefix.reg_values(RUN_KEY) or {}),
                      "the Run value that starts the installed program is removed")
                check(self.config_path(prefix).read_bytes() == config, "config.ini is kept as it was")

            with self.results.case(steps[4]):
                check(running, "not reached: the program did not start")
                check(wait_exit(program, PATIENCE) is not None, "the installed copy has ended")
                # Asked to close through its window, the program quits as on "Sair" (and
                # takes its icon away); a copy that had to be killed ends with status 1.
                equal(program.returncode, 0, "exit status of the ended copy")
                check(keeps_running(other), "the copy run from C:\\portatil still runs")

    def not_reached(self, names):
        for name in names:
            with self.results.case(name):
                raise Failure("not reached: an earlier step of its scenario failed")

    # -----------------------------------------------------------------------------------
    def run_value_table(self):
        """The start-with-Windows value goes only when it starts the installed program."""
        with self.prefix("run-value") as prefix:
            installed = self.default_install(prefix)
            own = f'"{installed.exe}"'
            rows = [
                ("another program's Run value stays", r'"C:\outro\velmora.exe"', True),
                ("the Run value of the installed program in other letter case goes",
                 own.upper(), False),
                ("uninstall without a Run value creates none", None, False),
            ]
            for name, data, stays in rows:
                with self.results.case(name):
                    self.install(prefix, self.args.setup)
                    # Turned off in Task Manager: its mark goes with the Run value.
                    prefix.set_run_value(data, mark=DISABLED_MARK)
                    installed.uninstall()
                    installed.check_removed()
                    after = (prefix.reg_values(RUN_KEY) or {}).get("Velmora")
                    equal(after, data if stays else None, "the Run value after uninstall")
                    if data is not None:
                        mark = (prefix.reg_values(APPROVED_KEY) or {}).get("Velmora")
                        equal(mark, DISABLED_MARK if stays else None, "Task Manager's mark after uninstall")

    # -----------------------------------------------------------------------------------
    def upgrade(self):
        name = "reinstall over an older install upgrades it in place"
        with self.prefix("upgrade") as prefix, self.results.case(name):
            old_setup, old_program = self.older_release()
            old_version = OLD_VERSION

            # Installed in a folder of the user's choice, and running.
            installed = Installed(prefix, prefix.win_profile(r"Meus Programas\Velmora ção"))
            self.install(prefix, old_setup, installed.folder)
            installed.check_in_place(old_program, old_version)
            self.write_config(prefix)
            program = prefix.start(installed.exe)
            check(keeps_running(program), "the older program keeps running")

            self.install(prefix, self.args.setup)
            installed.check_in_place(self.program, self.args.version)
            check(not prefix.unix(self.default_install(prefix).folder).exists(),
                  "nothing installed in the default folder")
            equal([k for k in prefix.reg_subkeys(UNINSTALL_KEY) if "velmora" in k.lower()],
                  ["Velmora"], "Uninstall entries")
            check(wait_exit(program, PATIENCE) is not None, "the running older copy was ended")
            equal(program.returncode, 0, "exit status of the ended older copy")
            # The copy it closed runs again, now the new one.
            wait_for(lambda: prefix.processes(installed.exe.encode()), PATIENCE,
                     "the upgraded program started again")

            # Its Run value, a path with spaces and accents, goes with it.
            prefix.set_run_value(f'"{installed.exe}"')
            installed.uninstall()
            installed.check_removed()
            check(not prefix.processes(installed.exe.encode()), "the running program was ended")
            check("Velmora" not in (prefix.reg_values(RUN_KEY) or {}),
                  "the Run value that starts the installed program is removed")

    # -----------------------------------------------------------------------------------
    def held_files(self):
        """velmora.exe held open by another program (an antivirus scan, a backup tool)
        during a silent upgrade and during the uninstall that winget runs: each waits for
        the file for FILE_WAIT_SECONDS, then either has done all its work (status 0) or
        ends with STATUS_FILE_HELD, which winget reads as fileInUse, and leaves things as
        they were. The cases: (name, what the hold does, how long it lasts)."""
        rows = [
            ("a silent upgrade while another program holds velmora.exe waits, then ends "
             "with status 4 (fileInUse), the older program, its entry and its running copy kept",
             "upgrade", FILE_WAIT_SECONDS + 20),
            ("a silent upgrade waits while another program holds velmora.exe for a few "
             "seconds, then ends with status 0 and the new program", "upgrade", 6),
            ("the uninstaller that winget runs ends with status 4 (fileInUse) while another "
             "program holds velmora.exe, and removes nothing; once free, with 0, all removed",
             "uninstall", FILE_WAIT_SECONDS + 20),
        ]
        old_setup, old_program = self.older_release()
        for name, step, seconds in rows:
            with self.prefix("held") as prefix, self.results.case(name):
                installed = self.default_install(prefix)
                self.install(prefix, old_setup)
                self.write_config(prefix)
                running = prefix.start(installed.exe)
                check(keeps_running(running), "the older program keeps running")
                before = installed.entry()
                holder = self.hold(prefix, installed.exe, seconds)
                started = time.monotonic()
                kept = seconds > FILE_WAIT_SECONDS
                if step == "upgrade":
                    self.install(prefix, self.args.setup, status=STATUS_FILE_HELD if kept else 0)
                else:
                    equal(installed.run_uninstaller(), STATUS_FILE_HELD if kept else 0,
                          "exit status of the uninstaller")
                took = time.monotonic() - started
                # The copy it closed runs again (the older one, where it was kept).
                check(wait_exit(running, PATIENCE) is not None, "the running copy was closed")
                wait_for(lambda: self.running(prefix, installed.exe), PATIENCE,
                         "the closed copy started again")
                if kept:
                    equal(self.winget_meaning(STATUS_FILE_HELD), "fileInUse",
                          "what winget makes of the status")
                    check(FILE_WAIT_SECONDS - 1 <= took <= FILE_WAIT_SECONDS + 20,
                          f"the file waited for {FILE_WAIT_SECONDS} s, then given up: {took:.1f} s")
                    installed.check_in_place(old_program, OLD_VERSION)
                    equal(installed.entry(), before, "the Uninstall entry, as it was")
                    equal(sorted(p.name for p in prefix.unix(installed.folder).iterdir()),
                          ["desinstalar.exe", "velmora.exe"], "the files of the install folder")
                else:
                    check(took >= seconds - 2, f"the upgrade waited for the file: {took:.1f} s")
                    installed.check_in_place(self.program, self.args.version)
                if step == "uninstall":
                    holder.wait(seconds + 10)
                    installed.uninstall()
                    installed.check_removed()

    def last_step_waits(self):
        """The uninstall's last step (the uninstaller's copy started with /FINAL= and the
        id of the uninstaller that waited for the removal) removes the uninstaller's file
        only once that uninstaller has ended, waiting for it up to FILE_WAIT_SECONDS. Here
        the process it is told to wait for is one the test started (hold_file, on a file
        of its own) and ends itself: for half of FILE_WAIT_SECONDS after the step is seen
        running, the step goes on running and the file stays; once that process has been
        ended, the file goes and the step ends. A last step that did not wait would
        remove the file, which nothing holds, at once, and end."""
        name = ("the uninstall's last step removes the uninstaller's file only after the "
                "uninstaller it waits for has ended")
        watched = FILE_WAIT_SECONDS / 2
        with self.prefix("last-step") as prefix, self.results.case(name):
            installed = self.default_install(prefix)
            self.install(prefix, self.args.setup)
            uninstaller = prefix.unix(installed.uninstaller)
            check(uninstaller.is_file(), f"{installed.uninstaller} is there")
            step = prefix.win_profile(r"AppData\Local\Temp\desinstalar-final.exe")
            prefix.unix(step).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(uninstaller, prefix.unix(step))
            other = prefix.win_profile("outro-arquivo.txt")
            prefix.unix(other).write_text("x")
            waited = self.hold(prefix, other, 600)  # ended below
            pids = self.running(prefix, windows_of(self.args.hold_file))
            equal(len(pids), 1, "the processes that run hold_file")
            last = prefix.start(step, "/S", f"/FINAL={pids[0]}", f"_?={installed.folder}")
            wait_for(lambda: self.running(prefix, step) or last.poll() is not None, PATIENCE,
                     "the last step runs")
            seen = time.monotonic()
            while time.monotonic() - seen < watched:
                check(last.poll() is None,
                      f"the last step ended (status {last.returncode}) while the uninstaller it "
                      "waits for still ran")
                check(uninstaller.exists(),
                      "the uninstaller's file was removed while the uninstaller the last step "
                      "waits for still ran")
                time.sleep(0.2)
            waited.kill()
            waited.wait()
            # Its status tells nobody anything (no one waits for it): it ends by Quit.
            check(wait_exit(last, FILE_WAIT_SECONDS + PATIENCE) is not None,
                  "the last step ends once the uninstaller it waited for has ended")
            check(not uninstaller.exists(), f"{installed.uninstaller} is removed once the "
                  "uninstaller it waited for has ended")
            check(prefix.unix(installed.exe).is_file(),
                  f"{installed.exe}, not the last step's to remove, is still there")

    # -----------------------------------------------------------------------------------
    def other_spellings(self):
        """A copy of the installed program started through another spelling of its path is
        that program all the same: the upgrade closes it and starts it again, the
        uninstall ends it. The cases: (name, the path it is started by)."""
        with self.prefix("spellings") as prefix:
            installed = self.default_install(prefix)
            self.install(prefix, self.args.setup)
            # A folder linked to the install folder, as a junction is on Windows.
            linked = prefix.unix(r"C:\atalho")
            linked.symlink_to(prefix.unix(installed.folder), target_is_directory=True)
            rows = [
                ("an upgrade closes a copy started through the Z: drive and starts it again",
                 windows_of(prefix.unix(installed.exe))),
                ("an upgrade closes a copy started through a linked folder and starts it again",
                 r"C:\atalho\velmora.exe"),
            ]
            self.write_config(prefix)
            for name, path in rows:
                with self.results.case(name):
                    program = prefix.start(path)
                    check(keeps_running(program), f"the program started as {path} keeps running")
                    self.install(prefix, self.args.setup)
                    check(wait_exit(program, PATIENCE) is not None, f"the copy started as {path} was closed")
                    equal(program.returncode, 0, "exit status of the closed copy")
                    wait_for(lambda: prefix.processes(installed.exe.encode()), PATIENCE,
                             "the upgraded program started again")
            with self.results.case("the uninstall ends a copy started through the Z: drive"):
                # Beside the copy that the upgrade started again.
                program = prefix.start(windows_of(prefix.unix(installed.exe)))
                check(keeps_running(program), "the program started through Z: keeps running")
                installed.uninstall()
                installed.check_removed()
                check(wait_exit(program, PATIENCE) is not None, "the copy started through Z: was ended")

    # -----------------------------------------------------------------------------------
    def elevated_upgrade(self):
        """winget run from an administrator's terminal under UAC runs the per-user
        installer elevated, while the user's shell is not: the upgrade closes the user's
        running copy and starts none in its place, which would run elevated (where the
        user's own programs could not close it). Under Wine every program starts elevated;
        run_limited starts the shell and the user's programs with the linked limited token."""
        name = ("an upgrade run elevated under a shell that is not closes the running copy "
                "and starts no elevated one")
        with self.prefix("elevated") as prefix, self.results.case(name):
            # Every program of the prefix in one desktop with a taskbar ("shell"), started
            # first, without elevation, so that it is the user's shell.
            for args in ([r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "shell"],
                         [r"HKCU\Software\Wine\Explorer\Desktops", "/v", "shell", "/d", "800x600"]):
                equal(prefix.run("reg", "add", *args, "/f").returncode, 0, "reg add of the desktop")
            limited = windows_of(self.args.run_limited)
            prefix.start(limited, r"C:\windows\explorer.exe", "/desktop=shell,800x600")
            wait_for(lambda: prefix.processes(b"/desktop=shell"), PATIENCE, "the shell started")
            installed = self.default_install(prefix)
            old_setup, old_program = self.older_release()
            equal(prefix.run(limited, windows_of(old_setup), "/S").returncode, 0,
                  "exit status of the older installer run by the user")
            installed.check_in_place(old_program, OLD_VERSION)
            self.write_config(prefix)
            program = prefix.start(limited, installed.exe)
            check(keeps_running(program), "the user's copy keeps running")

            self.install(prefix, self.args.setup)
            installed.check_in_place(self.program, self.args.version)
            check(wait_exit(program, PATIENCE) is not None, "the user's copy was closed")
            equal(program.returncode, 0, "exit status of the closed copy")
            # Started again, it would be running by now.
            time.sleep(SETTLE_SECONDS)
            check(not prefix.processes(installed.exe.encode()), "no copy started in its place")

    # -----------------------------------------------------------------------------------
    def x86_then_x64(self):
        """An x86 copy installed on 64-bit Windows, running and started with Windows, then
        the x64 installer run over it: one install, one entry, one Run value, one shortcut."""
        name = "the x64 installer replaces an x86 install in place, leaving no second entry"
        if self.skipped_x86([name]):
            return
        x86_setup, _, x86_program, _ = self.releases["x86"]
        with self.prefix("x86-then-x64") as prefix, self.results.case(name):
            installed = self.default_install(prefix)
            self.install(prefix, x86_setup)
            installed.check_in_place(x86_program, self.args.version)
            self.write_config(prefix)
            prefix.set_run_value(f'"{installed.exe}"')
            program = prefix.start(installed.exe)
            check(keeps_running(program), "the x86 program keeps running")

            # The x64 installer finds and closes the running 32-bit copy, and writes over
            # what the x86 one wrote.
            self.install(prefix, self.args.setup)
            installed.check_in_place(self.program, self.args.version)
            check(wait_exit(program, PATIENCE) is not None, "the running x86 copy was ended")
            equal(program.returncode, 0, "exit status of the ended x86 copy")
            equal([k for k in prefix.reg_subkeys(UNINSTALL_KEY) if "velmora" in k.lower()],
                  ["Velmora"], "Uninstall entries")
            equal(prefix.reg_values(RUN_KEY).get("Velmora"), f'"{installed.exe}"',
                  "the one Run value, still the installed program's")
            shortcuts = sorted(p.name for p in installed.shortcut.parent.iterdir()
                               if "velmora" in p.name.lower())
            equal(shortcuts, ["Velmora.lnk"], "Start-menu shortcuts")
            wait_for(lambda: prefix.processes(installed.exe.encode()), PATIENCE,
                     "the x64 program started again in its place")

            installed.uninstall()
            installed.check_removed()
            check("Velmora" not in (prefix.reg_values(RUN_KEY) or {}), "the Run value is removed")

    def x86_on_32bit_windows(self):
        """The x86 installer in a 32-bit Windows (a WINEARCH=win32 prefix); the x64
        installer cannot start there at all."""
        name = "on 32-bit Windows the x86 installer installs and removes the x86 program"
        if self.skipped_x86([name]):
            return
        x86_setup, _, x86_program, _ = self.releases["x86"]
        folder = self.work / "win32"
        with self.results.case(name):
            prefix = Prefix.win32(folder)
            try:
                installed = self.default_install(prefix)
                check(prefix.run(windows_of(self.args.setup), "/S").returncode != 0,
                      "the x64 installer does not start on 32-bit Windows")
                check(not prefix.unix(installed.folder).exists(), "nothing installed by it")
                self.install(prefix, x86_setup)
                installed.check_in_place(x86_program, self.args.version)
                installed.uninstall()
                installed.check_removed()
            finally:
                prefix.close(self.args.keep)

    # -----------------------------------------------------------------------------------
    def interactive(self):
        """Both wizards driven with the keyboard as a user would; the screenshots are kept
        for review in <results>/installer-screens."""
        install = "the installer's pages are in Portuguese and its last page starts the program"
        cancel = ("the uninstaller that the Uninstall entry names, cancelled at the question "
                  "about the running program, ends with status 1 and removes nothing")
        remove = ("the uninstaller asks before closing the running program, "
                  "then removes it and keeps config.ini")
        if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
            for name in (install, cancel, remove):
                with self.results.case(name):
                    raise Skip("no X display or xdotool")
            return
        shots = self.args.results.parent / "installer-screens"
        shots.mkdir(parents=True, exist_ok=True)
        # In a prefix of its own, so that its windows cannot be taken for the others'.
        with self.prefix("cancel") as prefix, self.results.case(cancel):
            installed = self.default_install(prefix)
            self.install(prefix, self.args.setup)
            self.write_config(prefix)
            check(keeps_running(prefix.start(installed.exe)), "the program keeps running")
            # The wizard as Windows' list of programs starts it, waited for.
            waiter = prefix.start(prefix.run_uninstall, "Velmora", "wizard")
            window = wait_window("Desinstalação do Velmora", PATIENCE)
            press_return(window)  # Desinstalar
            box = wait_window("Desinstalação do Velmora", PATIENCE, besides=[window])

            def answered(key, target, gone):
                """The key pressed in `target` until `gone()`, for a busy display."""
                for _ in range(PATIENCE // 2):
                    xdotool("windowfocus", "--sync", target)
                    xdotool("key", key)
                    with contextlib.suppress(Failure):
                        wait_for(gone, 2, "the answer taken")
                        return True
                return False

            check(answered("Escape", box, lambda: box not in xdotool(
                "search", "--onlyvisible", "--name", "Desinstalação do Velmora").stdout.split()),
                  "the question answered with Cancelar")
            # The page then says it was cancelled; Fechar ends the wizard.
            check(answered("Return", window, lambda: waiter.poll() is not None),
                  "the uninstaller ended on Fechar")
            # Gone from the display too, before the wizards with the same title.
            wait_for(lambda: not xdotool("search", "--onlyvisible", "--name",
                                         "Desinstalação do Velmora").stdout.split(), PATIENCE,
                     "the cancelled wizard's windows closed")
            equal(waiter.returncode, 1, "exit status of the cancelled uninstaller")
            installed.check_in_place(self.program, self.args.version)
            check(prefix.processes(installed.exe.encode()), "the program still runs")
            wait_for(lambda: not prefix.processes(b"_?="), PATIENCE, "the uninstaller's copy ended")

        with self.prefix("pages") as prefix:
            installed = self.default_install(prefix)
            config = self.write_config(prefix)
            ok = False
            with self.results.case(install):
                setup = prefix.start(windows_of(self.args.setup))
                window = wait_window("Instalação do Velmora", PATIENCE)
                # The welcome page: Instalar is the default button.
                screenshot(shots / "1-boas-vindas.png")
                press_return(window)
                wait_for(lambda: prefix.unix(installed.uninstaller).exists(), PATIENCE,
                         "the files are installed")
                # The finish page, "Iniciar o Velmora agora" ticked: Concluir.
                time.sleep(2)
                screenshot(shots / "2-concluido.png")
                press_return(window)
                check(wait_exit(setup, PATIENCE) is not None, "the installer closed on Concluir")
                equal(setup.returncode, 0, "exit status of the installer")
                installed.check_in_place(self.program, self.args.version)
                wait_for(lambda: prefix.processes(installed.exe.encode()), PATIENCE,
                         "the program started from the last page")
                ok = True
            if not ok:
                return self.not_reached([remove])

            with self.results.case(remove):
                prefix.start(installed.uninstaller)
                window = wait_window("Desinstalação do Velmora", PATIENCE)
                screenshot(shots / "3-desinstalar.png")
                press_return(window)  # Desinstalar
                # The question about the running program, over the wizard.
                box = wait_window("Desinstalação do Velmora", PATIENCE, besides=[window])
                screenshot(shots / "4-velmora-aberto.png")
                check(prefix.processes(installed.exe.encode()), "the program runs until the user agrees")
                press_return(box)  # OK
                wait_for(lambda: installed.entry() is None, PATIENCE, "the uninstaller removed the entry")
                wait_for(lambda: not prefix.processes(installed.exe.encode()), PATIENCE,
                         "the program was closed")
                # The last page says where config.ini stays.
                time.sleep(1.5)
                screenshot(shots / "5-desinstalado.png")
                press_return(window)  # Concluir
                wait_for(lambda: not prefix.processes(b"_?="), PATIENCE, "the uninstaller closed")
                installed.check_removed()
                check(self.config_path(prefix).read_bytes() == config, "config.ini is kept as it was")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], capture_output=True, timeout=20)


def press_return(window):
    """Keys reach a Wine window once its X window has the focus."""
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Return")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, f"{what} within {seconds} s")
        time.sleep(0.3)


def wait_window(title, seconds, besides=()):
    """The first visible window with this title, other than those named in `besides`."""
    found = []

    def look():
        ids = xdotool("search", "--onlyvisible", "--name", title).stdout.split()
        found[:] = [i for i in ids if i not in besides]
        return found

    wait_for(look, seconds, f"a window named {title!r}")
    return found[0]


# ---------------------------------------------------------------------------------------
def make_pristine(folder: pathlib.Path) -> pathlib.Path:
    return pathlib.Path(rig.Prefix(folder / "pristine-prefix").make().path)


# The scenarios, in the order a whole run takes them: each its name (--only, --list, and
# so tests/CMakeLists.txt's test installer-<name>), what it runs, and its marks:
#   x86      it needs the x86 release (--setup-x86 ...);
#   wizards  it clicks through the wizards' boxes;
#   held     it waits out the installer's and the uninstaller's 30 s for a held file
#            (so it does not share the machine with the wizards' clicks).
SCENARIOS = [
    ("packages", lambda suite: suite.packages(), ()),
    ("install_start_uninstall", lambda suite: suite.install_start_uninstall(), ()),
    ("run_value_table", lambda suite: suite.run_value_table(), ()),
    ("upgrade", lambda suite: suite.upgrade(), ()),
    ("other_spellings", lambda suite: suite.other_spellings(), ()),
    ("elevated_upgrade", lambda suite: suite.elevated_upgrade(), ()),
    ("interactive", lambda suite: suite.interactive(), ("wizards",)),
    ("held_files", lambda suite: suite.held_files(), ("held",)),
    ("last_step_waits", lambda suite: suite.last_step_waits(), ()),
    ("packages_x86", lambda suite: suite.packages("x86"), ("x86",)),
    ("install_start_uninstall_x86", lambda suite: suite.install_start_uninstall("x86"), ("x86",)),
    ("x86_then_x64", lambda suite: suite.x86_then_x64(), ("x86",)),
    ("x86_on_32bit_windows", lambda suite: suite.x86_on_32bit_windows(), ("x86",)),
]


def main():
    if "--list" in sys.argv[1:]:
        for name, _, marks in SCENARIOS:
            print(" ".join([name, *marks]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--list", action="store_true", help="print the scenarios and their marks")
    parser.add_argument("--setup", required=True, type=pathlib.Path)
    parser.add_argument("--portable", required=True, type=pathlib.Path)
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--setup-x86", type=pathlib.Path)
    parser.add_argument("--portable-x86", type=pathlib.Path)
    parser.add_argument("--program-x86", type=pathlib.Path)
    parser.add_argument("--build-script", required=True, type=pathlib.Path)
    parser.add_argument("--winget-installer", required=True, type=pathlib.Path,
                        help="the winget installer manifest of the release")
    parser.add_argument("--hold-file", required=True, type=pathlib.Path,
                        help="tools/win's hold_file.exe")
    parser.add_argument("--run-uninstall", required=True, type=pathlib.Path,
                        help="tools/win's run_uninstall.exe")
    parser.add_argument("--run-limited", required=True, type=pathlib.Path,
                        help="tools/win's run_limited.exe")
    parser.add_argument("--list-processes", required=True, type=pathlib.Path,
                        help="tools/win's list_processes.exe")
    parser.add_argument("--only", action="append", choices=[name for name, _, _ in SCENARIOS],
                        help="run only this scenario (repeatable); by default all but held_files")
    parser.add_argument("--results", required=True, type=pathlib.Path)
    parser.add_argument("--keep", action="store_true", help="keep the prefixes")
    args = parser.parse_args()
    if bool(args.setup_x86) != bool(args.portable_x86) or bool(args.setup_x86) != bool(args.program_x86):
        parser.error("--setup-x86, --portable-x86 and --program-x86 go together")
    needs_x86 = [name for name, _, marks in SCENARIOS if "x86" in marks and name in (args.only or ())]
    if needs_x86 and not args.setup_x86:
        parser.error(f"{', '.join(needs_x86)} need the x86 release (--setup-x86 ...)")
    for name in ("setup", "portable", "program", "build_script", "winget_installer", "results",
                 "setup_x86", "portable_x86", "program_x86", "hold_file", "run_uninstall",
                 "run_limited", "list_processes"):
        if getattr(args, name):
            setattr(args, name, getattr(args, name).resolve())

    results = rig.Report("installer")
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-installer-"))
    try:
        pristine = os.environ.get("VELMORA_PRISTINE_PREFIX")
        pristine = pathlib.Path(pristine) if pristine else make_pristine(work)
        suite = Suite(args, results, work, pristine)
        for name, run, marks in SCENARIOS:
            chosen = name in args.only if args.only else "held" not in marks
            if chosen and ("x86" not in marks or "x86" in suite.releases):
                run(suite)
    finally:
        results.write(args.results)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if results.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
