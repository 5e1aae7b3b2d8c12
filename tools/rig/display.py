"""A virtual X display of our own."""

import os
import subprocess

from .process import stop

SCREEN = "1280x800x24"


class Display:
    """An Xvfb server on the first free display number; `name` is its DISPLAY value."""

    def __init__(self, log_path, screen=SCREEN):
        read_end, write_end = os.pipe()
        with open(log_path, "wb") as log:
            # Xvfb picks a free number and writes it to the pipe once it is ready.
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError(f"Xvfb did not start (log: {log_path})")
        self.name = ":" + number
        self.pid = self.process.pid

    def stop(self):
        stop(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    @staticmethod
    def reachable(name):
        """True when an X server answers on the display `name`."""
        if not name:
            return False
        done = subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=name),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return done.returncode == 0
