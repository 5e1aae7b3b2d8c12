#!/usr/bin/env python3
"""The winget and Scoop manifests of a release (built by the `package` target), read back
with a real YAML reader (PyYAML) and JSON, and held against the files they name: their
hashes, versions, addresses and names; the Scoop zip's shortcut target; the zip's hash as
Scoop's autoupdate finds it in the release's SHA256SUMS; SHA256SUMS over the manifests.
The installer run as winget runs it is tried in installer_test.py. Writes its results as
JUnit-style XML."""
import argparse
import datetime
import hashlib
import json
import pathlib
import re
import subprocess
import sys
import zipfile

import yaml

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tools"), str(ROOT / "installer")]
sys.dont_write_bytecode = True  # no caches in the source tree

import manifests  # noqa: E402  (the YAML writer, for its table of texts)
import rig  # noqa: E402  (the report)
from installer_test import check, equal  # noqa: E402  (beside this script)

IDENTIFIER = "Velmora.Velmora"
# Each winget file: its name's ending, ManifestType, and the fields the schema requires.
WINGET_FILES = {
    "version": (".yaml", ["DefaultLocale"]),
    "installer": (".installer.yaml", ["Installers"]),
    "defaultLocale": (".locale.pt-BR.yaml", ["PackageLocale", "Publisher", "PackageName",
                                             "License", "ShortDescription"]),
    "locale": (".locale.en-US.yaml", ["PackageLocale"]),
}
ARCHES = {"x64": ("", "64bit"), "x86": ("-x86", "32bit")}
# Where schema 1.10.0 types a field as an integer rather than text.
INTEGER_FIELDS = {"InstallerReturnCode"}
# The values schema 1.10.0 allows for the fields that take one of a list.
ELEVATION_REQUIREMENTS = {"elevationRequired", "elevationProhibited", "elevatesSelf"}
RETURN_RESPONSES = {
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom"}


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def leaves(value, path=""):
    """Every scalar of a parsed document with where it is."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from leaves(item, f"{path}.{key}")
    elif isinstance(value, list):
        for i, item in enumerate(value):
            yield from leaves(item, f"{path}[{i}]")
    else:
        yield path, value


class Suite:
    def __init__(self, args, results):
        self.args = args
        self.results = results
        self.packages = args.packages
        self.version = args.version
        self.base = f"{args.download_url.rstrip('/')}/{args.version}"
        self.winget = {}
        self._scoop = None

    def scoop_manifest(self):
        if self._scoop is None:
            text = (self.packages / "scoop" / "velmora.json").read_text(encoding="utf-8")
            self._scoop = json.loads(text)
        return self._scoop

    def file_at(self, url, what):
        """The release's file that a manifest's address names."""
        folder, _, name = url.rpartition("/")
        equal(folder, self.base, f"the folder of {what}'s address")
        path = self.packages / name
        check(path.is_file(), f"{what} names {name}, a file of the release")
        return path

    def winget_files(self):
        with self.results.case("the winget manifests are the four files of schema 1.10.0, "
                               "every field text, one package and version"):
            for kind, (ending, required) in WINGET_FILES.items():
                path = self.packages / "winget" / f"{IDENTIFIER}{ending}"
                text = path.read_text(encoding="utf-8")
                equal(text.splitlines()[0], "# yaml-language-server: $schema=https://aka.ms/"
                      f"winget-manifest.{kind}.1.10.0.schema.json", f"{path.name}'s schema line")
                document = yaml.safe_load(text)
                self.winget[kind] = document
                # A quoting fault shows as a number, a date or a boolean where text belongs.
                for where, value in leaves(document):
                    if where.rpartition(".")[2] in INTEGER_FIELDS:
                        check(type(value) is int, f"{path.name}{where} is an integer: {value!r}")
                    else:
                        check(isinstance(value, str), f"{path.name}{where} is text: {value!r}")
                for name, value in (("ManifestType", kind), ("ManifestVersion", "1.10.0"),
                                    ("PackageIdentifier", IDENTIFIER),
                                    ("PackageVersion", self.version)):
                    equal(document.get(name), value, f"{path.name}: {name}")
                for name in required:
                    check(document.get(name), f"{path.name} has {name}")
            equal(self.winget["defaultLocale"]["PackageLocale"], self.winget["version"]["DefaultLocale"],
                  "the default locale file's locale")
            equal(self.winget["defaultLocale"].get("Moniker"), "velmora", "the moniker")
            equal(self.winget["locale"]["PackageLocale"], "en-US", "the second locale")
            check("Moniker" not in self.winget["locale"], "a moniker only in the default locale")

    def winget_installers(self):
        with self.results.case("each winget installer is the release's installer of its "
                               "architecture, with its SHA-256 and this version's entry"):
            installer = self.winget["installer"]
            entries = {i["Architecture"]: i for i in installer["Installers"]}
            equal(sorted(entries), sorted(ARCHES), "the installers' architectures")
            for arch, (suffix, _) in ARCHES.items():
                path = self.file_at(entries[arch]["InstallerUrl"], f"the {arch} installer")
                equal(path.name, f"VelmoraSetup-{self.version}{suffix}.exe", f"the {arch} installer")
                equal(entries[arch]["InstallerSha256"].lower(), sha256(path),
                      f"InstallerSha256 of {path.name}")
            expected = {"InstallerType": "nullsoft", "Scope": "user", "UpgradeBehavior": "install",
                        "MinimumOSVersion": "6.1.7601.0",
                        "ReleaseDate": datetime.datetime.fromtimestamp(
                            self.args.source_date_epoch, datetime.timezone.utc).strftime("%Y-%m-%d")}
            for name, value in expected.items():
                equal(installer.get(name), value, name)
            equal(installer["InstallerSwitches"].get("Silent"), "/S", "the silent switch")
            (arp,) = installer["AppsAndFeaturesEntries"]
            equal(arp.get("ProductCode"), installer.get("ProductCode"), "the entry's ProductCode")
            # The installer writes this version as DisplayVersion; the schema asks to
            # leave it out where it is PackageVersion.
            check("DisplayVersion" not in arp,
                  f"no DisplayVersion equal to PackageVersion in the entry: {arp!r}")
            equal(arp.get("DisplayName"), self.winget["defaultLocale"]["PackageName"],
                  "the entry's DisplayName")
            equal(arp.get("Publisher"), self.winget["defaultLocale"]["Publisher"], "the entry's Publisher")

    def winget_outcomes(self):
        with self.results.case("the winget installer is never run elevated, and winget is told "
                               "what the installer's statuses mean, in the schema's terms"):
            installer = self.winget["installer"]
            elevation = installer.get("ElevationRequirement")
            check(elevation in ELEVATION_REQUIREMENTS, f"a schema value: {elevation!r}")
            equal(elevation, "elevationProhibited", "ElevationRequirement of a per-user installer")
            codes = installer.get("ExpectedReturnCodes") or []
            check(codes, "ExpectedReturnCodes")
            for code in codes:
                status = code.get("InstallerReturnCode")
                # The schema: a non-zero 32-bit status, and one of its responses.
                check(type(status) is int and status != 0 and -2**31 <= status < 2**32,
                      f"a non-zero 32-bit status: {status!r}")
                check(code.get("ReturnResponse") in RETURN_RESPONSES,
                      f"a schema response: {code.get('ReturnResponse')!r}")
            statuses = [code["InstallerReturnCode"] for code in codes]
            equal(len(set(statuses)), len(statuses), "each status named once")
            responses = {code["InstallerReturnCode"]: code["ReturnResponse"] for code in codes}
            # NSIS's own status for the Cancel button.
            equal(responses.get(1), "cancelledByUser", "status 1")
            # NSIS's own status for an aborted install is a plain failure.
            check(2 not in responses, f"status 2 is a failure without a meaning: {responses!r}")
            equal(sorted(responses.values()), ["cancelledByUser", "fileInUse", "packageInUse"],
                  "the meanings the installer's statuses have")

    def scoop(self):
        with self.results.case("the Scoop manifest names each zip with its SHA-256 and this version"):
            manifest = self.scoop_manifest()
            equal(manifest.get("version"), self.version, "version")
            for name in ("description", "homepage", "license"):
                check(manifest.get(name), f"the manifest has a {name}")
            equal(sorted(manifest["architecture"]), sorted(s for _, s in ARCHES.values()),
                  "the architectures")
            for arch, (suffix, scoop_arch) in ARCHES.items():
                entry = manifest["architecture"][scoop_arch]
                path = self.file_at(entry["url"], f"the {scoop_arch} zip")
                equal(path.name, f"Velmora-{self.version}{suffix}-portatil.zip", f"the {scoop_arch} zip")
                equal(entry["hash"], sha256(path), f"hash of {path.name}")

        with self.results.case("each Scoop zip holds at its root the shipped velmora.exe that "
                               "the shortcut names"):
            manifest = self.scoop_manifest()
            check("extract_dir" not in manifest, "no extract_dir: the zip's files are at its root")
            equal(manifest.get("shortcuts"), [["velmora.exe", "Velmora"]], "the shortcuts")
            target = manifest["shortcuts"][0][0]
            for arch, (suffix, scoop_arch) in ARCHES.items():
                zip_ = self.packages / manifest["architecture"][scoop_arch]["url"].rpartition("/")[2]
                program = self.packages / ("x86/velmora.exe" if arch == "x86" else "velmora.exe")
                with zipfile.ZipFile(zip_) as archive:
                    check(target in archive.namelist(), f"{zip_.name} holds {target}")
                    check(archive.read(target) == program.read_bytes(),
                          f"{zip_.name}'s {target} is the shipped {arch} program")

        with self.results.case("Scoop's checkver finds this version, and its autoupdate gives "
                               "back this release's addresses and, from SHA256SUMS, its hashes"):
            manifest = self.scoop_manifest()
            regex = manifest["checkver"]["regex"]
            equal(manifest["checkver"]["url"].rstrip("/"), self.args.download_url.rstrip("/"),
                  "the page checkver reads")
            # The download page links the newest release's files, both architectures.
            page = "".join(f'<a href="{self.version}/Velmora-{self.version}{s}-portatil.zip">'
                           for s in ("-x86", ""))
            found = re.search(regex, page)
            check(found, f"checkver's regex {regex!r} finds a release on the page")
            equal(found[1], self.version, "the version checkver finds")
            sums = (self.packages / "SHA256SUMS").read_text(encoding="ascii")
            hash_rule = manifest["autoupdate"]["hash"]
            for _, scoop_arch in ARCHES.values():
                url = manifest["autoupdate"]["architecture"][scoop_arch]["url"]
                url = url.replace("$version", self.version)
                equal(url, manifest["architecture"][scoop_arch]["url"], f"autoupdate's {scoop_arch} url")
                baseurl, _, basename = url.rpartition("/")
                equal(hash_rule["url"].replace("$baseurl", baseurl), f"{self.base}/SHA256SUMS",
                      "where autoupdate reads the hashes")
                # Scoop's placeholders: $sha256 a 64-digit hex group, $basename the file's
                # name as a literal.
                pattern = hash_rule["regex"].replace("$sha256", "([a-fA-F0-9]{64})").replace(
                    "$basename", re.escape(basename))
                match = re.search(pattern, sums, re.MULTILINE)
                check(match, f"the hash rule {pattern!r} finds {basename} in SHA256SUMS")
                equal(match[1], manifest["architecture"][scoop_arch]["hash"],
                      f"the hash autoupdate finds for {basename}")

    def sums(self):
        with self.results.case("SHA256SUMS covers every file of the release, the manifests too, "
                               "and sha256sum -c accepts it"):
            listed = [line.split("  ", 1)[1] for line in
                      (self.packages / "SHA256SUMS").read_text(encoding="ascii").splitlines()]
            present = sorted(p.relative_to(self.packages).as_posix()
                             for p in self.packages.rglob("*") if p.is_file() and p.name != "SHA256SUMS")
            equal(sorted(listed), present, "the files SHA256SUMS names")
            for name in [f"winget/{IDENTIFIER}{e}" for e, _ in WINGET_FILES.values()] + ["scoop/velmora.json"]:
                check(name in listed, f"SHA256SUMS names {name}")
            result = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.packages,
                                    capture_output=True, text=True)
            equal(result.returncode, 0, f"sha256sum -c:\n{result.stdout}{result.stderr}")

    def writer(self):
        """What the hand-made YAML writer does with texts that a careless one would let a
        reader take as something else."""
        texts = ["1.10", "1.0.0", "10", "0x1F", "1e3", "1:20", "2026-12-17", "yes", "No", "ON",
                 "off", "y", "null", "~", "", " lead", "trail ", "a: b", "a #b", "#x", "-x", "- x",
                 "?x", "@x", "`x", "%x", "!x", "&x", "*x", "|x", ">x", "[x]", "{x}", "x,y", "'",
                 '"', "\\", "a\nb", "tab\there", "Proprietário", "Velmora — IP", "/S",
                 "https://velmora.com.br/download"]
        with self.results.case("the manifests' YAML writer keeps every text as it is"):
            for text in texts:
                document = manifests.yaml_document("locale", {"Key": text, "List": [text],
                                                              "Map": {"Inner": text}})
                equal(yaml.safe_load(document), {"Key": text, "List": [text], "Map": {"Inner": text}},
                      f"{text!r} read back")

    def refused_address(self):
        with self.results.case("a download address other than https:// fails the build"):
            for url in ("http://velmora.com.br/download", "velmora.com.br/download",
                        "https://velmora.com.br/a b", 'https://velmora.com.br/"x'):
                result = subprocess.run(
                    [sys.executable, str(self.args.build_script), "--program",
                     str(self.packages / "velmora.exe"), "--version", self.version,
                     "--out-dir", str(self.args.results.parent / "refused-release"),
                     "--site-url", "https://velmora.com.br", "--download-url", url],
                    capture_output=True, text=True)
                equal(result.returncode, 2, f"exit status with the address {url!r}")
                check("https://" in result.stderr, f"the build says why: {result.stderr!r}")
                check(not (self.args.results.parent / "refused-release").exists(),
                      "nothing built with a refused address")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--packages", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--download-url", required=True)
    parser.add_argument("--source-date-epoch", required=True, type=int)
    parser.add_argument("--build-script", required=True, type=pathlib.Path)
    parser.add_argument("--results", required=True, type=pathlib.Path)
    args = parser.parse_args()
    results = rig.Report("manifests")
    suite = Suite(args, results)
    try:
        suite.writer()
        suite.winget_files()
        suite.winget_installers()
        suite.winget_outcomes()
        suite.scoop()
        suite.sums()
        suite.refused_address()
    finally:
        results.write(args.results)
    return 1 if results.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
