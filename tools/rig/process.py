"""Processes the rig starts, and the executables it runs, found in a build folder."""

import os
import signal
import subprocess
import time


def stop(process, grace=10):
    """Ends a process we started: asked first, then made to."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def runs(pid, marker):
    """True while `pid` is alive and its command line holds `marker` (a pid read from a
    stale file may by now name a process that has nothing to do with us)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return marker.encode() in f.read()
    except (OSError, ValueError):
        return False


def stop_pid(pid, marker, grace=10):
    """Ends the process `pid`, which another command of ours started, if it is still the
    one whose command line holds `marker`: asked first, then made to."""
    if not runs(pid, marker):
        return
    os.kill(pid, signal.SIGTERM)
    end = time.monotonic() + grace
    while runs(pid, marker) and time.monotonic() < end:
        time.sleep(0.1)
    if runs(pid, marker):
        os.kill(pid, signal.SIGKILL)


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


# Folders of a build that hold no build output: Wine prefixes (whose Z: drive is the
# whole file system) and the tests' own work and temporary folders.
NOT_BUILT = {"wine", "e2e-work", "tmp", "dosdevices", "drive_c", "Testing", "test-results"}


def find_exe(build, name):
    """The executable nearest to the top of the build folder (copies lie deeper)."""
    found = []
    for folder, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in NOT_BUILT]
        if name in files:
            found.append(os.path.join(folder, name))
    found.sort(key=lambda p: (p.count(os.sep), p))
    if not found:
        raise RuntimeError(f"{name} is not in {build}: build it first")
    return found[0]
