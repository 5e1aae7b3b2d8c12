"""Wine prefixes: a pristine one made once, and throw-away copies of it, each with the
programs started in it and its own wineserver."""

import contextlib
import os
import pathlib
import shutil
import subprocess
import tempfile

from .loader import wine_path
from .refusal import ATTEMPTS, note, refusal


# The size of the Wine desktop that a prefix with a default desktop opens.
DESKTOP_SIZE = (1024, 768)
# Names a folder into which a failed case's prefix is moved, in place of its removal.
KEEP_FAILED = "VELMORA_KEEP_FAILED"
# Proxy settings of the calling shell, which no program in a prefix inherits.
PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                   "ALL_PROXY", "all_proxy")


def wine_env(prefix, display=None, extra=None):
    """The environment for Wine programs in `prefix`: quiet unless the caller set
    WINEDEBUG, no Mono or Gecko offer, on `display` (else the caller's), without the
    caller's proxy settings, with a loader that runs here (loader.wine_path); `extra` last."""
    env = dict(os.environ)
    env.update({"WINEPREFIX": os.fspath(prefix), "WINEDEBUG": env.get("WINEDEBUG", "-all"),
                "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "PATH": wine_path(env.get("PATH", ""))})
    if display:
        env["DISPLAY"] = display
    for name in PROXY_VARIABLES:
        env.pop(name, None)
    env.update(extra or {})
    return env


def windows_path(path):
    """The Windows name of a Unix path, through the Z: drive of every prefix."""
    return "Z:" + os.fspath(path).replace("/", "\\")


# Debian's Wine keeps a prefix's server folder in a folder of its own in the temporary
# folder ($TMPDIR, else /tmp), made with a random name that the prefix's file `wineserver`
# records (upstream Wine: one folder for each user, /tmp/.wine-<uid>).
SERVER_NAME_FILE = "wineserver"


def server_folders(path):
    """Where Wine may keep the socket and lock of the wineserver of the prefix at `path`:
    pairs of <folder>/server-<device>-<inode> (named after the prefix's folder, so that
    each copy of a prefix has one of its own) and the folder that holds it."""
    found = os.stat(path)
    name = f"server-{found.st_dev:x}-{found.st_ino:x}"
    try:
        with open(os.path.join(path, SERVER_NAME_FILE)) as f:
            holder = os.path.basename(f.read().strip())
        parents = [os.path.join(t, holder) for t in (os.environ.get("TMPDIR"), "/tmp") if t]
    except OSError:
        parents = [os.path.join("/tmp", f".wine-{os.getuid()}")]
    return [(os.path.join(parent, name), parent) for parent in parents]


def forget_server(path):
    """Removes the server folder of the prefix at `path`, whose wineserver has ended, the
    folder that held it once that is empty, and the prefix's note of its name: Wine leaves
    them behind, and a new wineserver makes them again."""
    try:
        found = server_folders(path)
    except OSError:
        return
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(path, SERVER_NAME_FILE))
    for folder, parent in found:
        shutil.rmtree(folder, ignore_errors=True)
        if os.path.basename(parent).startswith("wine-"):
            with contextlib.suppress(OSError):
                os.rmdir(parent)  # fails while another prefix's server folder is in it


def copy_prefix(source, path):
    """A copy of the prefix at `source` at `path`, with a server folder of its own, which
    goes with the copy (forget_server).

    The folder is made here and named in the copy's `wineserver` file before any Wine
    process starts in it: left to Wine, two processes that start at once in a prefix
    without that file each make a folder and name it there, and so may each start a
    wineserver of their own; the windows of one are then unseen by the programs of the
    other, and a later process finds the named folder gone."""
    subprocess.run(["cp", "-a", os.fspath(source), os.fspath(path)], check=True)
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(path, SERVER_NAME_FILE))
    holder = tempfile.mkdtemp(prefix="wine-", dir=os.environ.get("TMPDIR") or "/tmp")
    with open(os.path.join(path, SERVER_NAME_FILE), "w") as f:
        f.write(os.path.basename(holder))


def shared_pristine():
    """The pristine prefix the calling script made (tools/wine-env.sh), if any."""
    path = os.environ.get("VELMORA_PRISTINE_PREFIX")
    return path if path and os.path.isdir(path) else None


class Prefix:
    """A Wine prefix of ours at `path`. Everything it starts is stopped by `stop()`: the
    processes by their id, then the prefix's own wineserver and with it every Wine
    process of this prefix (and of no other)."""

    def __init__(self, path, display=None, env=None):
        self.path = os.fspath(path)
        self.display = display
        self.env = wine_env(self.path, display, env)
        self.started = []

    # -- making -------------------------------------------------------------------------

    def make(self, source=None, desktop=None):
        """Makes the prefix: a copy of `source` when that exists, else a new one. With
        `desktop` (a (width, height)), every program of the prefix opens in one Wine
        desktop of that size, with a taskbar: they see each other's windows, and
        `wine prog.exe` returns the program's exit status."""
        if source and os.path.isdir(source):
            copy_prefix(source, self.path)
        else:
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if desktop:
            width, height = desktop
            for args in (["HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default"],
                         ["HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default",
                          "/d", f"{width}x{height}"]):
                done = self.run("reg", "add", *args, "/f")
                if done.returncode != 0:
                    raise RuntimeError(f"wine reg add {args[0]} failed ({done.returncode}): "
                                       + done.stdout.decode("utf-8", "replace").strip())
        self.settle()
        return self

    def copy(self, path, display=None, env=None):
        """A fresh copy of this (pristine, settled) prefix at `path`."""
        copy_prefix(self.path, path)
        return Prefix(path, display or self.display, env)

    # -- where things are ---------------------------------------------------------------

    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    @property
    def user(self):
        """The prefix's one user folder name."""
        users = [p for p in os.listdir(os.path.join(self.drive_c, "users")) if p != "Public"]
        if len(users) != 1:
            raise RuntimeError(f"one user folder in {self.path}, found {users}")
        return users[0]

    @property
    def roaming(self):
        return os.path.join(self.drive_c, "users", self.user, "AppData", "Roaming")

    # -- programs -----------------------------------------------------------------------

    def start(self, *args, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        """Starts a Windows program (`wine ARGS`); `stop()` ends it if it still runs."""
        process = subprocess.Popen(["wine", *args], env=dict(self.env, **(env or {})),
                                   stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        self.started.append(process)
        return process

    def run(self, *args, timeout=90, env=None, stderr=True, prints=None):
        """Runs a Windows program to its end; the result's stdout holds what it wrote
        (with `stderr`, its error output too; else that is in the result's stderr). Through
        a file, not a pipe: the prefix's services that the first program starts would hold
        a pipe open. A start that Wine refused is made again (refusal.py; `prints`: the
        program writes on every run, "output" on its standard output, "any" on either, as
        Wine's own `reg` does)."""
        prints = prints or ("any" if args[0] == "reg" else None)
        for attempt in range(1, ATTEMPTS + 1):
            with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
                result = subprocess.run(["wine", *args], env=dict(self.env, **(env or {})),
                                        stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.STDOUT if stderr else errors, timeout=timeout)
                output.seek(0)
                errors.seek(0)
                result.stdout, result.stderr = output.read(), errors.read()
            reason = refusal(result.returncode, result.stdout, result.stderr, prints)
            if reason is None or attempt == ATTEMPTS:
                return result
            note(f"{args[0]} in {self.path}", reason, attempt)
        return result

    def trust(self, trust_ca, ca_der):
        """Adds the CA in `ca_der` to the user's trusted roots, with tools/win/trust_ca."""
        done = self.run(trust_ca, windows_path(ca_der), timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"trust_ca failed ({done.returncode}): "
                               + done.stdout.decode("utf-8", "replace").strip())

    def settle(self):
        """Waits until the prefix's wineserver has ended (every program in it has), and
        removes its server folder."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        forget_server(self.path)

    def pids(self, test):
        """Ids of the running processes of this prefix whose command line (bytes)
        satisfies `test`."""
        mark = f"WINEPREFIX={self.path}".encode()
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                if not test((proc / "cmdline").read_bytes()):
                    continue
                environ = (proc / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if mark in environ:
                found.append(int(proc.name))
        return found

    # -- ending -------------------------------------------------------------------------

    def stop(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        if os.path.isdir(self.path):
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            try:
                subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            finally:
                forget_server(self.path)

    def remove(self, failed=False):
        """Stops the prefix and removes it (a prefix takes hundreds of megabytes). When
        `failed` and $VELMORA_KEEP_FAILED names a folder, the prefix is moved there
        instead, for a look afterwards; returns where it went (else None)."""
        self.stop()
        keep = os.environ.get(KEEP_FAILED) if failed else None
        if not keep or not os.path.isdir(self.path):
            shutil.rmtree(self.path, ignore_errors=True)
            return None
        os.makedirs(keep, exist_ok=True)
        kept = tempfile.mkdtemp(prefix=os.path.basename(self.path) + ".", dir=keep)
        os.rmdir(kept)
        shutil.move(self.path, kept)
        print(f"kept the failed prefix: {kept}", flush=True)
        return kept
