"""Wine prefixes: a pristine one made once, and throw-away copies of it, each with the
programs started in it and its own wineserver."""

import os
import pathlib
import shutil
import subprocess
import tempfile

from .loader import wine_path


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
            subprocess.run(["cp", "-a", source, self.path], check=True)
        else:
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if desktop:
            width, height = desktop
            for args in (["HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default"],
                         ["HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default",
                          "/d", f"{width}x{height}"]):
                subprocess.run(["wine", "reg", "add", *args, "/f"], env=self.env, check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.settle()
        return self

    def copy(self, path, display=None, env=None):
        """A fresh copy of this (pristine, settled) prefix at `path`."""
        subprocess.run(["cp", "-a", self.path, os.fspath(path)], check=True)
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

    def run(self, *args, timeout=90, env=None, stderr=True):
        """Runs a Windows program to its end; the result's stdout holds what it wrote
        (with `stderr`, its error output too; else that is dropped). Through a file, not a pipe: the prefix's services that the
        first program starts would hold a pipe open."""
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(["wine", *args], env=dict(self.env, **(env or {})),
                                    stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT if stderr else subprocess.DEVNULL, timeout=timeout)
            output.seek(0)
            result.stdout = output.read()
        return result

    def trust(self, trust_ca, ca_der):
        """Adds the CA in `ca_der` to the user's trusted roots, with tools/win/trust_ca."""
        done = self.run(trust_ca, windows_path(ca_der), timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"trust_ca failed ({done.returncode}): "
                               + done.stdout.decode("utf-8", "replace").strip())

    def settle(self):
        """Waits until the prefix's wineserver has ended (every program in it has)."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)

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
            subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)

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
