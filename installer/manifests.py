"""The package managers' manifests of a release: winget's (the multi-file form of manifest
schema 1.10.0) and Scoop's. build_packages.py writes them once the installers and the
zips are final (signed, when they are), so that the hashes they carry are those of the
files as released, and before SHA256SUMS, which covers them too.

Every file of a release is addressed as <download address>/<version>/<file name>; the
download address is a build-time setting (VELMORA_DOWNLOAD_URL).

What the installer writes into the Uninstall entry (its key's name, DisplayName,
Publisher, DisplayVersion) and the exit statuses it ends with are read from velmora.nsi
itself, so that the manifests name what the installer really writes and does."""
import datetime
import hashlib
import json
import pathlib
import re

HERE = pathlib.Path(__file__).resolve().parent

IDENTIFIER = "Velmora.Velmora"
MONIKER = "velmora"
MANIFEST_VERSION = "1.10.0"
SCHEMA = "https://aka.ms/winget-manifest.{kind}.{version}.schema.json"
DEFAULT_LOCALE = "pt-BR"
# Windows 7 SP1, the oldest Windows the program supports.
MINIMUM_OS_VERSION = "6.1.7601.0"
# No licence text is shipped with the program: its terms are the publisher's own.
LICENSE = {"pt-BR": "Proprietário", "en-US": "Proprietary"}
SHORT_DESCRIPTION = {
    "pt-BR": "Mantém atualizado o endereço IP da sua conta de DNS dinâmico no serviço Velmora.",
    "en-US": "Keeps the IP address of your Velmora dynamic-DNS account up to date.",
}
DESCRIPTION = {
    "pt-BR": "O Velmora fica na área de notificação do Windows, ao lado do relógio, e informa "
             "o serviço Velmora do endereço IP do computador ao iniciar, periodicamente e "
             "quando você pede. Não precisa de permissões de administrador.",
    "en-US": "Velmora sits in the Windows notification area, next to the clock, and tells the "
             "Velmora service the computer's IP address at start-up, periodically and whenever "
             "you ask. It needs no administrator rights.",
}
TAGS = ["ddns", "dns", "ip"]
# What winget tells the user for each of the installer's own exit statuses (the STATUS_
# defines of velmora.nsi); a status not named here is reported as a failure with its number.
RETURN_RESPONSES = {
    "STATUS_CANCELLED": "cancelledByUser",
    "STATUS_PROGRAM_OPEN": "packageInUse",
    "STATUS_FILE_HELD": "fileInUse",
}
# Scoop's name for each architecture.
SCOOP_ARCH = {"x64": "64bit", "x86": "32bit"}


def winget_names() -> list[str]:
    """The winget manifests' file names, in the order they are written."""
    return [f"{IDENTIFIER}.yaml", f"{IDENTIFIER}.installer.yaml",
            f"{IDENTIFIER}.locale.{DEFAULT_LOCALE}.yaml", f"{IDENTIFIER}.locale.en-US.yaml"]


SCOOP_NAME = "velmora.json"


# ---------------------------------------------------------------------------------------
# YAML, written by hand: every scalar is either a plain word that every YAML reader
# (1.1 and 1.2 alike) takes as that text, or a double-quoted string.
_PLAIN = re.compile(r"[A-Za-z](?:[A-Za-z0-9 ._/()+-]*[A-Za-z0-9._/)+-])?")
# Plain words that YAML 1.1 readers take as booleans or null.
_YAML_WORDS = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}


def yaml_scalar(text) -> str:
    if isinstance(text, int) and not isinstance(text, bool):
        return str(text)
    if _PLAIN.fullmatch(text) and text.lower() not in _YAML_WORDS:
        return text
    # A JSON string is a YAML double-quoted scalar with the same escapes.
    return json.dumps(text, ensure_ascii=False)


def yaml_lines(value, indent: str = "") -> list[str]:
    """A mapping (of text, lists and mappings) in block style, two spaces an indent."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines.append(f"{indent}{key}:")
            lines += yaml_lines(item, indent + "  ")
        elif isinstance(item, list):
            lines.append(f"{indent}{key}:")
            for element in item:
                if isinstance(element, dict):
                    inner = yaml_lines(element, indent + "  ")
                    inner[0] = f"{indent}- " + inner[0][len(indent) + 2:]
                    lines += inner
                else:
                    lines.append(f"{indent}- {yaml_scalar(element)}")
        else:
            lines.append(f"{indent}{key}: {yaml_scalar(item)}")
    return lines


def yaml_document(kind: str, fields: dict) -> str:
    header = [f"# yaml-language-server: $schema="
              f"{SCHEMA.format(kind=kind, version=MANIFEST_VERSION)}", ""]
    return "\n".join(header + yaml_lines(fields)) + "\n"


# ---------------------------------------------------------------------------------------
def uninstall_entry(script: pathlib.Path = HERE / "velmora.nsi") -> dict:
    """The Uninstall entry that the installer writes: its key's name (winget's
    ProductCode) and the values DisplayName, Publisher and DisplayVersion, as the script
    has them (${VERSION} left for the caller)."""
    text = script.read_text(encoding="utf-8")
    defines = dict(re.findall(r'^!define (\w+) "([^"]*)"', text, re.MULTILINE))
    key = defines.get("UNINST_KEY", "")
    entry = {"ProductCode": key.rpartition("\\")[2]}
    for name in ("DisplayName", "Publisher", "DisplayVersion"):
        found = re.findall(rf'^\s*WriteRegStr HKCU "\$\{{UNINST_KEY\}}" "{name}" "([^"]*)"',
                           text, re.MULTILINE)
        if len(found) != 1:
            raise ValueError(f"{script.name}: no single {name} written into the Uninstall entry")
        entry[name] = re.sub(r"\$\{(\w+)\}", lambda m: defines.get(m[1], m[0]), found[0])
    if not key.startswith("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") \
            or not entry["ProductCode"]:
        raise ValueError(f"{script.name}: no Uninstall key in UNINST_KEY: {key!r}")
    return entry


def installer_statuses(script: pathlib.Path = HERE / "velmora.nsi") -> dict[str, int]:
    """The installer's exit statuses that winget is told the meaning of, as the script
    defines them: {ReturnResponse: status}."""
    text = script.read_text(encoding="utf-8")
    defines = dict(re.findall(r"^!define (STATUS_\w+) (\d+)$", text, re.MULTILINE))
    missing = sorted(set(RETURN_RESPONSES) - set(defines))
    if missing:
        raise ValueError(f"{script.name}: no {', '.join(missing)}")
    return {response: int(defines[name]) for name, response in RETURN_RESPONSES.items()}


def check_download_url(url: str) -> str:
    """The download address without a trailing slash; only https (the manifests' hashes
    guard the files, not the users' privacy)."""
    url = url.rstrip("/")
    if not re.fullmatch(r"https://[A-Za-z0-9.-]+(:\d+)?(/[A-Za-z0-9._~%!$&'()*+,;=:@/-]*)?", url):
        raise ValueError(f"the download address must be an https:// address: {url!r}")
    return url


def release_date(epoch: int) -> str:
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def winget_manifests(version: str, site_url: str, download_url: str, epoch: int,
                     setups: dict[str, pathlib.Path], entry: dict,
                     statuses: dict[str, int]) -> dict[str, str]:
    """The four winget manifests as {file name: text}; `setups` maps each architecture
    (x64, x86) to its installer, `statuses` each ReturnResponse to its exit status."""
    ids = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    trailer = {"ManifestVersion": MANIFEST_VERSION}
    arp = {"DisplayName": entry["DisplayName"], "Publisher": entry["Publisher"]}
    # The schema asks for DisplayVersion only where it differs from PackageVersion.
    display_version = entry["DisplayVersion"].replace("${VERSION}", version)
    if display_version != version:
        arp["DisplayVersion"] = display_version
    arp["ProductCode"] = entry["ProductCode"]
    installer = {
        **ids,
        "InstallerLocale": DEFAULT_LOCALE,
        "Platform": ["Windows.Desktop"],
        "MinimumOSVersion": MINIMUM_OS_VERSION,
        "InstallerType": "nullsoft",
        "Scope": "user",
        # A per-user install: run elevated, it would start the program elevated.
        "ElevationRequirement": "elevationProhibited",
        "InstallModes": ["interactive", "silent", "silentWithProgress"],
        # The installer's /S: no pages, no questions (a running copy is closed and
        # started again afterwards).
        "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"},
        "ExpectedReturnCodes": [{"InstallerReturnCode": status, "ReturnResponse": response}
                                for response, status in sorted(statuses.items(),
                                                               key=lambda item: item[1])],
        "UpgradeBehavior": "install",
        "ProductCode": entry["ProductCode"],
        "ReleaseDate": release_date(epoch),
        "AppsAndFeaturesEntries": [arp],
        "Installers": [{"Architecture": arch,
                        "InstallerUrl": f"{download_url}/{version}/{setup.name}",
                        "InstallerSha256": sha256(setup).upper()}
                       for arch, setup in setups.items()],
        "ManifestType": "installer", **trailer,
    }

    def locale(tag, kind, extra):
        return {**ids, "PackageLocale": tag, "Publisher": entry["Publisher"],
                "PublisherUrl": site_url, "PackageName": entry["DisplayName"],
                "PackageUrl": site_url, "License": LICENSE[tag],
                "ShortDescription": SHORT_DESCRIPTION[tag], "Description": DESCRIPTION[tag],
                **extra, "ManifestType": kind, **trailer}

    names = winget_names()
    return {
        names[0]: yaml_document("version", {**ids, "DefaultLocale": DEFAULT_LOCALE,
                                            "ManifestType": "version", **trailer}),
        names[1]: yaml_document("installer", installer),
        names[2]: yaml_document("defaultLocale", locale(DEFAULT_LOCALE, "defaultLocale",
                                                        {"Moniker": MONIKER, "Tags": TAGS})),
        names[3]: yaml_document("locale", locale("en-US", "locale", {"Tags": TAGS})),
    }


def scoop_manifest(version: str, site_url: str, download_url: str,
                   portables: dict[str, pathlib.Path], portable_name) -> str:
    """Scoop's manifest; `portables` maps each architecture to its zip, and
    portable_name(version, arch) names a release's zip (for checkver and autoupdate)."""
    def url(arch, release):
        return f"{download_url}/{release}/{portable_name(release, arch)}"

    first = next(iter(portables))
    # The zips' names hold letters, digits, hyphens and dots; only the dots need escaping.
    pattern = portable_name("@", first).replace(".", r"\.").replace("@", r"([\d.]+)")
    manifest = {
        "version": version,
        "description": SHORT_DESCRIPTION[DEFAULT_LOCALE],
        "homepage": site_url,
        "license": LICENSE["en-US"],
        "architecture": {SCOOP_ARCH[arch]: {"url": url(arch, version), "hash": sha256(zip_)}
                         for arch, zip_ in portables.items()},
        "shortcuts": [["velmora.exe", "Velmora"]],
        # The page at the download address names the newest release's zip.
        "checkver": {"url": f"{download_url}/", "regex": pattern},
        "autoupdate": {
            "architecture": {SCOOP_ARCH[arch]: {"url": url(arch, "$version")} for arch in portables},
            # Each release's SHA256SUMS, beside its files.
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": "$sha256\\s+$basename"},
        },
    }
    return json.dumps(manifest, indent=4, ensure_ascii=False) + "\n"


def write_all(out_dir: pathlib.Path, version: str, site_url: str, download_url: str,
              epoch: int, setups: dict, portables: dict, portable_name) -> list[pathlib.Path]:
    """Writes winget/ and scoop/ in out_dir, for a download address that
    check_download_url has passed; returns the paths written."""
    files = {f"winget/{name}": text for name, text in winget_manifests(
        version, site_url, download_url, epoch, setups, uninstall_entry(),
        installer_statuses()).items()}
    files[f"scoop/{SCOOP_NAME}"] = scoop_manifest(version, site_url, download_url, portables,
                                                  portable_name)
    written = []
    for name, text in files.items():
        path = out_dir / name
        path.parent.mkdir(exist_ok=True)
        partial = path.with_name(path.name + ".part")
        partial.write_bytes(text.encode("utf-8"))
        partial.replace(path)
        written.append(path)
    return written
