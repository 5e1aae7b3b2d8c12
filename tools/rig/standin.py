"""The local stand-in for the update service (service/standin.py): started, stopped,
and told what to do through its control API."""

import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

from .process import read_pid, stop, stop_pid
from .wait import until_count

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICE = os.path.join(ROOT, "service", "standin.py")
START_LIMIT = 60  # seconds the service may take to make its certificates and listen
# What a stand-in leaves in its state folder: all that a new one may remove there.
STATE_NAMES = {"standin.pid", "standin.out", "standin.err", "endpoints.json", "endpoints.json.tmp",
               "ca.pem", "ca.der", "pki"}


def check_state_dir(state_dir):
    """Refuses a state folder that holds anything a stand-in did not make (`up .` in a
    checkout would otherwise empty it)."""
    try:
        foreign = sorted(set(os.listdir(state_dir)) - STATE_NAMES)
    except FileNotFoundError:
        return
    if foreign:
        shown = ", ".join(foreign[:5]) + (", ..." if len(foreign) > 5 else "")
        raise RuntimeError(f"refusing {state_dir} as the stand-in's folder: it holds what no stand-in made"
                           f" ({shown}); name a new or empty folder")


class Client:
    """The control side of a running stand-in, from its endpoints (endpoints.json)."""

    def __init__(self, endpoints):
        self.endpoints = endpoints
        self.base = f"http://127.0.0.1:{endpoints['control']}"
        self.proxy = f"http://127.0.0.1:{endpoints['proxy']}"

    def _call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(self.base + path, data=data),
                                    timeout=10) as r:
            return json.loads(r.read())

    def reset(self):
        self._call("/reset", {})

    def behave(self, **behaviour):
        self._call("/behaviour", behaviour)

    def stats(self):
        return self._call("/stats")

    def updates(self):
        """The requests the update endpoint received, oldest first."""
        return [r for r in self._call("/requests?path=/atz.php") if r["listener"] != "proxy"]

    def wait_updates(self, count, timeout):
        return until_count(self.updates, count, timeout, f"{count} request(s) at the update endpoint")


class StandIn(Client):
    """A stand-in service of ours, with its state (CA, certificates, endpoints.json,
    its output and its pid) in `state_dir`, which is emptied first; a folder that holds
    anything else is refused (check_state_dir). A stand-in that an earlier run left in
    that folder is stopped first. `detached` starts it in a session
    of its own, to outlive this process (for a shell's `up` ... `down`). `service` is
    the stand-in's script, by default this checkout's."""

    def __init__(self, state_dir, host=None, detached=False, service=SERVICE):
        self.state_dir = os.fspath(state_dir)
        self.pid_file = os.path.join(self.state_dir, "standin.pid")
        check_state_dir(self.state_dir)
        StandIn.stop_in(self.state_dir)
        shutil.rmtree(self.state_dir, ignore_errors=True)
        os.makedirs(self.state_dir)
        out = os.path.join(self.state_dir, "standin.out")
        self.log = os.path.join(self.state_dir, "standin.err")
        args = [sys.executable, service, "--state-dir", self.state_dir]
        if host:
            args += ["--host", host]
        with open(out, "wb") as stdout, open(self.log, "wb") as stderr:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                            start_new_session=detached)
        with open(self.pid_file, "w") as f:
            f.write(f"{self.process.pid}\n")
        end = time.monotonic() + START_LIMIT
        while not self._ready(out):
            if self.process.poll() is not None or time.monotonic() >= end:
                self.stop()
                with open(self.log, encoding="utf-8", errors="replace") as f:
                    raise RuntimeError("the stand-in service did not start:\n" + f.read())
            time.sleep(0.1)
        with open(os.path.join(self.state_dir, "endpoints.json")) as f:
            super().__init__(json.load(f))

    @staticmethod
    def _ready(out):
        with open(out, "rb") as f:
            return f.readline().strip() == b"ready"

    @property
    def ca_der(self):
        return os.path.join(self.state_dir, "ca.der")

    @property
    def certificate(self):
        """The service's certificate and key (issued by the CA for the host, localhost
        and 127.0.0.1), for a server that stands in its place."""
        pki = os.path.join(self.state_dir, "pki")
        return os.path.join(pki, "server.pem"), os.path.join(pki, "server.key")

    def stop(self):
        stop(self.process)
        try:
            os.remove(self.pid_file)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    @staticmethod
    def stop_in(state_dir):
        """Stops the stand-in started with `state_dir` by another process of ours (its
        pid is in the folder), if it still runs."""
        pid_file = os.path.join(os.fspath(state_dir), "standin.pid")
        pid = read_pid(pid_file)
        if pid:
            stop_pid(pid, "standin.py")
        try:
            os.remove(pid_file)
        except OSError:
            pass
