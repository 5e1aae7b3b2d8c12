#!/usr/bin/env python3
"""The signed release, checked as a user's Windows and a careful user would check it.

A throw-away root and a code-signing certificate under it are made here (openssl) and
never kept. The release is built twice from the same programs (x64, and x86 with
--program-x86), unsigned and signed (installer/build_packages.py with VELMORA_SIGN_* set),
and then:
- osslsigncode accepts each signed program, installer and uninstaller (SHA-256) against
  the throw-away root and refuses them against another root;
- under Wine, WinVerifyTrust accepts each signed velmora.exe, answers TRUST_E_NOSIGNATURE
  for the unsigned one and TRUST_E_BAD_DIGEST once one byte of the signed one changes;
- the zips and the installed programs are the signed velmora.exe, the uninstaller that
  each installer writes is signed;
- removing the signature gives back the unsigned programs and uninstallers exactly;
- the winget and Scoop manifests carry the hashes of the signed installers and zips;
- a wrong password fails the build instead of shipping unsigned files.
"""
import argparse
import contextlib
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET
import zipfile

import yaml

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
sys.dont_write_bytecode = True  # no caches in the source tree

import rig  # noqa: E402  (whether 32-bit programs run under Wine here)

GOOD = "00000000"
TRUST_E_NOSIGNATURE = "800b0100"
TRUST_E_BAD_DIGEST = "80096010"
UNINSTALLER = "desinstalar.exe"
WINGET_FILES = ["Velmora.Velmora.yaml", "Velmora.Velmora.installer.yaml",
                "Velmora.Velmora.locale.pt-BR.yaml", "Velmora.Velmora.locale.en-US.yaml"]


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Results:
    def __init__(self, path):
        self.path = path
        self.cases = []  # (name, seconds, message or None, skipped reason or None)

    @contextlib.contextmanager
    def case(self, name):
        start = time.monotonic()
        message = None
        try:
            yield
        except Failure as failure:
            message = str(failure)
        except Exception:  # a broken step is a failed case, not a crashed run
            message = traceback.format_exc()
        seconds = time.monotonic() - start
        self.cases.append((name, seconds, message, None))
        print(f"[{'FAILED' if message else 'ok'}] {name} ({seconds:.1f} s)"
              + (f"\n    {message}" if message else ""), flush=True)

    def skip(self, name, reason):
        self.cases.append((name, 0.0, None, reason))
        print(f"[skipped] {name}\n    {reason}", flush=True)

    def failed(self):
        return any(message for _, _, message, _ in self.cases)

    def write(self):
        suite = ET.Element("testsuite", name="signing", tests=str(len(self.cases)),
                           failures=str(sum(1 for c in self.cases if c[2])))
        for name, seconds, message, skipped in self.cases:
            case = ET.SubElement(suite, "testcase", classname="signing", name=name,
                                 time=f"{seconds:.1f}")
            if skipped:
                ET.SubElement(case, "skipped", message=skipped)
            if message:
                ET.SubElement(case, "failure", message=message.splitlines()[0][:200]).text = message
        self.path.parent.mkdir(parents=True, exist_ok=True)
        root = ET.Element("testsuites")
        root.append(suite)
        ET.ElementTree(root).write(self.path, encoding="utf-8", xml_declaration=True)


def run(*command, **kwargs):
    return subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **kwargs)


def openssl(*args, cwd):
    result = run("openssl", *args, cwd=cwd)
    check(result.returncode == 0, f"openssl {' '.join(args)}:\n{result.stdout}")


def make_certificates(folder: pathlib.Path) -> dict:
    """A root, a code-signing certificate it issued (in a PKCS#12 file with its key and
    the chain, behind a password with a space), and an unrelated second root."""
    folder.mkdir()
    for name in ("root", "other"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN=Velmora test {name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out",
            "signer.csr", "-subj", "/CN=Velmora test signer", cwd=folder)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext",
            cwd=folder)
    (folder / "password").write_text("throw away\n")
    (folder / "wrong-password").write_text("not it\n")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile",
            "root.pem", "-passout", "file:password", "-out", "signer.p12", cwd=folder)
    return {name: folder / name for name in
            ("root.pem", "other.pem", "signer.p12", "password", "wrong-password")}


def build_release(args, out: pathlib.Path, signing: dict | None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_SIGN_")}
    if signing:
        environment.update({"VELMORA_SIGN_PKCS12": str(signing["pkcs12"]),
                            "VELMORA_SIGN_PASSWORD_FILE": str(signing["password"])})
    command = [sys.executable, args.build_script, "--program", args.program,
               "--version", args.version, "--out-dir", out, "--site-url", "https://velmora.com.br",
               "--download-url", "https://velmora.com.br/download"]
    if args.program_x86:
        command += ["--program-x86", args.program_x86]
    for option in ("icon", "welcome_bitmap", "header_bitmap"):
        if getattr(args, option):
            command += [f"--{option.replace('_', '-')}", getattr(args, option)]
    return run(*command, env=environment)


class Wine:
    """A throw-away prefix copied from the pristine one, with its own wineserver."""

    def __init__(self, folder: pathlib.Path):
        self.path = folder / "prefix"
        pristine = os.environ.get("VELMORA_PRISTINE_PREFIX")
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        if pristine:
            rig.copy_prefix(pristine, self.path)
        else:
            subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, check=True)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)

    def run(self, *args, timeout=120):
        # Output to a file: the prefix's services would hold a pipe open.
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(["wine", *map(str, args)], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            result.stdout = output.read().decode(errors="replace")
        return result

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        rig.forget_server(self.path)


def windows_of(path: pathlib.Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def verify(file: pathlib.Path, ca: pathlib.Path) -> subprocess.CompletedProcess:
    return run("osslsigncode", "verify", "-CAfile", ca, "-in", file)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--program-x86", type=pathlib.Path, help="velmora.exe for x86")
    parser.add_argument("--version", required=True)
    parser.add_argument("--build-script", required=True, type=pathlib.Path)
    parser.add_argument("--probe", required=True, type=pathlib.Path, help="verify_trust.exe")
    parser.add_argument("--icon", type=pathlib.Path)
    parser.add_argument("--welcome-bitmap", type=pathlib.Path)
    parser.add_argument("--header-bitmap", type=pathlib.Path)
    parser.add_argument("--results", required=True, type=pathlib.Path)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    results = Results(args.results)
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-signing-"))
    wine = None
    # Per architecture: the program, the installer and the zip in the release folder.
    arches = {"x64": ("velmora.exe", f"VelmoraSetup-{args.version}.exe",
                      f"Velmora-{args.version}-portatil.zip")}
    if args.program_x86:
        arches["x86"] = ("x86/velmora.exe", f"VelmoraSetup-{args.version}-x86.exe",
                         f"Velmora-{args.version}-x86-portatil.zip")
    built_from = {"x64": args.program, "x86": args.program_x86}
    # An x86 installer runs only where Wine runs 32-bit programs.
    wine32 = rig.wine32_status()
    runnable = [arch for arch in arches if arch == "x64" or wine32 is None]
    try:
        certs = make_certificates(work / "certs")
        signing = {"pkcs12": certs["signer.p12"], "password": certs["password"]}
        unsigned, signed = work / "unsigned", work / "signed"
        built = {}
        for name, out, how in (("unsigned", unsigned, None), ("signed", signed, signing)):
            with results.case(f"build_{name}_release"):
                result = build_release(args, out, how)
                built[name] = result.returncode == 0
                check(built[name], f"build_packages.py:\n{result.stdout}")
        if not all(built.values()):
            return 1

        with results.case("wrong_password_fails_the_build"):
            out = work / "wrong"
            result = build_release(args, out, dict(signing, password=certs["wrong-password"]))
            check(result.returncode != 0, "a wrong password still gave a release")
            for _, setup_name, _ in arches.values():
                check(not (out / setup_name).exists(), f"{setup_name} was left behind")

        with results.case("unsigned_release_is_the_program_as_built"):
            for arch, (program, _, _) in arches.items():
                check((unsigned / program).read_bytes() == built_from[arch].read_bytes(),
                      f"the unsigned release's {program} is not the built program")

        # The uninstaller as each installer writes it, and the installed program.
        wine = Wine(work)
        installed = {}
        for arch, (_, setup_name, _) in arches.items():
            if arch not in runnable:
                for name in ("unsigned", "signed"):
                    results.skip(f"install_{name}_release_x86",
                                 f"no 32-bit programs under Wine here: {wine32}")
                continue
            for name, folder in (("unsigned", unsigned), ("signed", signed)):
                with results.case(f"install_{name}_release" + ("" if arch == "x64" else "_x86")):
                    target = work / f"installed-{name}-{arch}"
                    result = wine.run(folder / setup_name, "/S", f"/D={windows_of(target)}")
                    check(result.returncode == 0, f"the installer ended with {result.returncode}")
                    for file in ("velmora.exe", UNINSTALLER):
                        check((target / file).is_file(), f"{file} was not installed")
                    installed[name, arch] = target

        def release_files(folder, name):
            """Every PE file of the release built as `name` that a signature covers."""
            files = {}
            for arch, (program, setup_name, _) in arches.items():
                files[program] = folder / program
                files[setup_name] = folder / setup_name
                if (name, arch) in installed:
                    files[f"{UNINSTALLER} ({arch})"] = installed[name, arch] / UNINSTALLER
            return files

        signed_files = release_files(signed, "signed")

        with results.case("signed_files_verify_against_their_root"):
            for name, file in signed_files.items():
                result = verify(file, certs["root.pem"])
                check(result.returncode == 0, f"{name} does not verify:\n{result.stdout}")
                check("Message digest algorithm  : SHA256" in result.stdout,
                      f"{name} is not signed with a SHA-256 digest:\n{result.stdout}")
            check(len(signed_files) == 2 * len(arches) + len(runnable),
                  "an uninstaller could not be checked")

        with results.case("signed_files_are_refused_against_another_root"):
            for name, file in signed_files.items():
                result = verify(file, certs["other.pem"])
                check(result.returncode != 0, f"{name} verifies against an unrelated root")

        with results.case("unsigned_files_carry_no_signature"):
            for name, file in release_files(unsigned, "unsigned").items():
                result = verify(file, certs["root.pem"])
                check(result.returncode != 0, f"the unsigned {name} verifies")

        with results.case("packages_carry_the_signed_program"):
            sums = (signed / "SHA256SUMS").read_text()
            result = run("sha256sum", "-c", "--strict", "SHA256SUMS", cwd=signed)
            check(result.returncode == 0, f"SHA256SUMS does not match:\n{result.stdout}")
            listed = sorted(line.split("  ", 1)[1] for line in sums.splitlines())
            expected = sorted([name for files in arches.values() for name in files]
                              + [f"winget/{name}" for name in WINGET_FILES] + ["scoop/velmora.json"])
            check(listed == expected, f"SHA256SUMS lists {listed}, expected {expected}")
            for arch, (program_name, _, zip_name) in arches.items():
                program = (signed / program_name).read_bytes()
                with zipfile.ZipFile(signed / zip_name) as archive:
                    check(archive.read("velmora.exe") == program, f"{zip_name}'s velmora.exe")
                if arch in runnable:
                    check(("signed", arch) in installed, f"the signed {arch} release was not installed")
                    check((installed["signed", arch] / "velmora.exe").read_bytes() == program,
                          f"the installed {arch} velmora.exe")

        with results.case("manifests_carry_the_signed_files_hashes"):
            winget = yaml.safe_load((signed / "winget" / WINGET_FILES[1]).read_text(encoding="utf-8"))
            scoop = json.loads((signed / "scoop" / "velmora.json").read_text(encoding="utf-8"))
            hashes = {i["InstallerUrl"].rpartition("/")[2]: i["InstallerSha256"].lower()
                      for i in winget["Installers"]}
            hashes.update({a["url"].rpartition("/")[2]: a["hash"] for a in scoop["architecture"].values()})
            expected = {name: hashlib.sha256((signed / name).read_bytes()).hexdigest()
                        for _, setup_name, zip_name in arches.values() for name in (setup_name, zip_name)}
            check(hashes == expected, f"the manifests' hashes {hashes}, the signed files' {expected}")

        with results.case("win_verify_trust_answers"):
            tampered = work / "tampered.exe"
            data = bytearray((signed / "velmora.exe").read_bytes())
            data[0x1000] ^= 0x01  # a byte of the code, inside what the digest covers
            tampered.write_bytes(bytes(data))
            # The probe, a 64-bit program, judges the x86 files as well.
            cases = [(tampered, TRUST_E_BAD_DIGEST)]
            for program, _, _ in arches.values():
                cases += [(signed / program, GOOD), (unsigned / program, TRUST_E_NOSIGNATURE)]
            for file, expected in cases:
                result = wine.run(args.probe, windows_of(file))
                check(result.returncode == 0, f"the probe failed on {file}:\n{result.stdout}")
                answer = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ""
                check(answer == expected, f"{file}: WinVerifyTrust answered {answer!r}, "
                                          f"expected {expected}")

        with results.case("removing_the_signature_gives_back_the_unsigned_file"):
            pairs = [(program, signed / program, unsigned / program)
                     for program, _, _ in arches.values()]
            for arch in runnable:
                if ("signed", arch) in installed and ("unsigned", arch) in installed:
                    pairs.append((f"{UNINSTALLER} ({arch})", installed["signed", arch] / UNINSTALLER,
                                  installed["unsigned", arch] / UNINSTALLER))
            for number, (name, file, original) in enumerate(pairs):
                stripped = work / f"stripped-{number}.exe"
                result = run("osslsigncode", "remove-signature", "-in", file, "-out", stripped)
                check(result.returncode == 0, f"remove-signature {name}:\n{result.stdout}")
                check(stripped.read_bytes() == original.read_bytes(),
                      f"{name} without its signature is not the unsigned file")
            check(len(pairs) == len(arches) + len(runnable), "the uninstallers could not be compared")
    finally:
        if wine:
            wine.close()
        results.write()
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if results.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
